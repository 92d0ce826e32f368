// A real Litecoin daemon in regtest mode for tests: /usr/bin/litecoind on 127.0.0.1 with free RPC
// and P2P ports, a fresh temporary data directory, its own RPC user and password, no network
// beyond loopback, and a legacy (non-descriptor) wallet loaded as the only wallet, so that
// wallet calls to "/" reach it.
//
//   testsupport::Litecoind& ltc = testsupport::Litecoind::shared();   // started once per binary
//   ASSERT_TRUE(ltc.ready()) << ltc.startError();
//   ltc.mine(101);
//   auto count = ltc.call("getblockcount");                           // "101"
//
// Start-up takes seconds: share one instance per test binary with shared(). The destructor stops
// the daemon with the RPC "stop", waits for its process, SIGKILLs that process (by its pid) if it
// has not ended within 20 s, and removes the data directory. The daemon is also killed by the
// kernel if the thread that started it dies. call() and mine() may be used from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace testsupport {

class Litecoind {
 public:
  static constexpr const char* kBinary = "/usr/bin/litecoind";

  // Starts the daemon and waits (up to about 60 s) until its RPC answers and the wallet is
  // loaded, with `extraArgs` after its usual options (e.g. "-mempoolreplacement=1"). On failure
  // ready() is false and startError() tells why; the process is gone then.
  explicit Litecoind(std::vector<std::string> extraArgs = {});
  ~Litecoind();
  Litecoind(const Litecoind&) = delete;
  Litecoind& operator=(const Litecoind&) = delete;

  // One instance for the whole test binary, started on first use and stopped at exit, with the
  // arguments of setSharedArgs.
  static Litecoind& shared();
  // The extra arguments of the shared instance; only before its first use (a suite's set-up).
  static void setSharedArgs(std::vector<std::string> extraArgs);
  // Whether the daemon binary is installed (tests skip without it).
  static bool installed();

  bool ready() const { return startError_.empty(); }
  const std::string& startError() const { return startError_; }

  // One JSON-RPC call; `paramsJson` is the JSON text of the "params" member ("null" or an
  // array). Returns the result as compact JSON text, or the daemon's error message (or the
  // exchange's failure) as the error. Blocks, at most 120 s.
  common::Result<std::string> call(const std::string& method, const std::string& paramsJson = "null") const;
  // The same, addressed to the loaded wallet `wallet` ("/wallet/<wallet>": a name of letters,
  // digits, "-", "." and "_" only). Needed once a second wallet is loaded (createwallet): "/"
  // then answers -19.
  common::Result<std::string> callWallet(const std::string& wallet, const std::string& method,
                                         const std::string& paramsJson = "null") const;

  // Mines `n` blocks to a fresh address of `wallet` (empty: the one wallet on "/"); the JSON
  // array of their hashes.
  common::Result<std::string> mine(int n, const std::string& wallet = "") const;

  // Stops the daemon (the RPC "stop", then its pid as the destructor does) and keeps its data
  // directory and ports: calls get "connection refused" until resume().
  void pause();
  // Starts it again on the same data directory and ports, as an operator's restart does (its
  // uptime starts afresh, its wallet fee is the default again), and loads the wallet.
  common::Result<void> resume();

  // The wallet that start-up creates.
  static constexpr const char* kWallet = "parvalink";

  int rpcPort() const { return rpcPort_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& datadir() const { return datadir_; }
  pid_t pid() const { return pid_; }

 private:
  common::Result<void> start();
  // The daemon on datadir_ and the ports, until its RPC answers.
  common::Result<void> launch();
  void stopProcess();
  void stop();

  std::vector<std::string> extraArgs_;
  std::string user_ = "ltcuser";
  std::string password_;
  std::string datadir_;
  int rpcPort_ = 0;
  int p2pPort_ = 0;
  pid_t pid_ = -1;
  std::string startError_;
};

}  // namespace testsupport
