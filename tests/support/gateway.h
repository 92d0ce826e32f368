// Runs the real gateway binary for end-to-end tests: a fresh temporary working directory holding
// the main configuration and any coin files, a free loopback port, standard output and error
// captured to files, and a small HTTP client that signs requests like an integrating client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/tls_client.h"

namespace testsupport {

struct HttpReply {
  int status = 0;  // 0 when the exchange failed
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string error;                           // why the exchange failed
};

// The signature a client sends: lower-case hex SHA-1 of path, timestamp and secret, concatenated.
std::string signature(const std::string& path, const std::string& timestamp, const std::string& secret);

// Extra request header lines, in order, e.g. {"X-Parvalink-Nonce", "..."}.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One plain HTTP/1.1 exchange with a fresh connection; blocking.
HttpReply httpRequest(const std::string& host, int port, const std::string& method, const std::string& target,
                      const std::string& body, const HeaderList& headers = {});
// The same over TLS.
HttpReply httpsRequest(const std::string& host, int port, const std::string& method, const std::string& target,
                       const std::string& body, const TlsClient& tls, const HeaderList& headers = {});

// True when the environment has PARVALINK_TEST_TLS=1: the suites registered a second time with it
// run their main paths over TLS.
bool tlsByDefault();

// A blocking TCP connection to `host`:`port`, or -1.
int connectTo(const std::string& host, int port);

// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// The value of the sample `series` (name and labels as written) in a metrics exposition text.
std::optional<double> metricSample(const std::string& text, const std::string& series);

// A port that was free a moment ago on 127.0.0.1.
int freeLoopbackPort();

class Gateway {
 public:
  struct Options {
    std::string secret = "0123456789abcdef";
    std::string types = "[]";  // TOML list for [CoinType] Type, e.g. R"(["LTC"])"
    std::string logLevel = "DEBUG";
    std::string logPath;                           // empty: service log on standard output
    std::map<std::string, std::string> files;      // relative path -> content, e.g. "src/lite/lite.toml"
    std::optional<std::string> mainToml;           // replaces the generated main configuration
    std::string extraToml;                         // appended to the generated one, e.g. "[limits]\n..."
    std::string httpserverToml;                    // more lines of its [httpserver], e.g. "TlsMaxHandshakes = 2\n"
    std::map<std::string, std::string> env;        // extra environment for the process
    bool waitReady = true;                         // wait until the port accepts connections
    std::optional<std::vector<std::string>> args;  // replaces "-f parvalink.toml"
    // Soft and hard RLIMIT_NOFILE of the process, set before it starts: lets a test run it out of
    // descriptors (the gateway raises the soft limit to the hard one at start-up).
    std::optional<std::pair<uint64_t, uint64_t>> openFilesLimit;
    // The listener speaks TLS with the test CA's server certificate (support/test_pki.h), and
    // post() and signedPost() speak it too. Only with the generated main configuration.
    bool tls = tlsByDefault();
    // With tls: client certificates required (TlsClientCaFile the test CA); post() shows the CA's
    // client certificate.
    bool clientCertificates = false;
    // With tls: the server's certificate and key files instead of the test CA's (paths relative
    // to the working directory, say files the test writes and replaces).
    std::string tlsCertFile, tlsKeyFile;
  };

  explicit Gateway(Options options);
  ~Gateway();  // SIGKILLs the process by its pid if still running, removes the directory

  // Sends `members` (a JSON object's inner text, e.g. R"("cointype":"LTC")") with a valid timestamp
  // and signature for `path` to the gateway.
  HttpReply signedPost(const std::string& path, const std::string& members) const;
  HttpReply post(const std::string& target, const std::string& body, const std::string& method = "POST",
                 const HeaderList& headers = {}) const;
  // Writes the same signed request as signedPost on a plain connection of its own and returns the
  // connection's descriptor without reading the answer (-1 when it could not be made): a client
  // that may go away while it waits. Plain HTTP only.
  int signedPostLeftOpen(const std::string& path, const std::string& members) const;
  // The body signedPost sends: `members` with a fresh timestamp and its signature for `path`.
  std::string signedBody(const std::string& path, const std::string& members) const;
  // What post() uses to speak TLS (with options().tls): the test CA, and the client certificate
  // when clientCertificates is set.
  TlsClient tlsClient() const;

  // Waits for the process to end; its exit status, or nullopt on timeout.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  bool running();
  void kill(int sig);  // signals the process by its pid

  std::string stdoutText() const;
  std::string stderrText() const;
  // Waits until standard output contains `text`; false on timeout.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  const Options& options() const { return options_; }

  // Path of the gateway binary (set by CMake as PARVALINK_BINARY).
  static std::string binary();

 private:
  // The [httpserver] lines of the TLS options, or none.
  std::string tlsKeys() const;
  Options options_;
  TempDir workDir_{"parvalink-e2e"};
  std::string dir_ = workDir_.string();
  int port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

// The test credentials of every coin file written by addCoinFile; no output may show the password.
inline constexpr const char* kTestRpcUser = "e2euser";
inline constexpr const char* kTestRpcPassword = "e2e-Secret-pw";

// Adds the coin file of `coinType` ("BTC", "BCC", "LTC" or "ZEC") at its fixed path: fee 0.0001,
// the test credentials and a daemon on 127.0.0.1:`port`, then `extra` (Bitcoin's [db] and
// [pubkey] tables, say).
void addCoinFile(Gateway::Options& options, const std::string& coinType, int port, const std::string& extra = "");

}  // namespace testsupport
