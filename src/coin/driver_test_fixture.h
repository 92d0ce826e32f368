// What the driver tests share: the four coins as test parameters, a working directory holding the
// coins' files, running a driver coroutine to its end, and reading trace lines back from stdout.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coin/driver.h"
#include "common/json.h"
#include "support/captured_output.h"
#include "support/fake_daemon.h"

namespace drivertest {

// One coin as the tests see it; the expected texts are spelt out here, not read from the tables.
struct CoinCase {
  std::string type;  // "BTC"
  std::string dir;   // "bitcoin": the file is ./src/bitcoin/bitcoin.toml
  std::string p;     // message and most trace texts begin with this: " ", "lite ", "zcash "
  std::string rpcTable, userKey, passwordKey, hostKey, portKey;
  std::string rpcField;  // name of the RPC record in the printed configuration
  std::function<std::unique_ptr<coin::CoinDriver>()> make;
};

// Test names and failure messages show the coin type.
inline void PrintTo(const CoinCase& c, std::ostream* os) { *os << c.type; }

const std::vector<CoinCase>& allCoins();
const CoinCase& coinCase(const std::string& type);
std::vector<CoinCase> coinsOf(std::initializer_list<std::string> types);
// For INSTANTIATE_TEST_SUITE_P names.
std::string coinName(const testing::TestParamInfo<CoinCase>& info);

// The coin's TOML text for a daemon at 127.0.0.1:port; `fee` is written as given (quotes included).
std::string coinToml(const CoinCase& c, int port, const std::string& user = "drvuser",
                     const std::string& password = "s3cret-pw", const std::string& fee = "\"0.0001\"");
// Writes ./src/<dir>/<dir>.toml in the tests' working directory (a fresh temporary directory that
// the test binary changes into before the first test); an empty text removes the file.
void writeCoinFile(const CoinCase& c, const std::string& text);

// Runs a driver coroutine on a private io_context until everything on it has ended.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return testsupport::runAwait(std::move(task));
}

// A driver operation's outcome as the client receives it: the reply, or its failure rendered.
using ClientReply = common::Result<std::string>;
ClientReply asClientReceives(tmpl::Reply reply);
// A driver operation run to its end, as the client receives it.
inline ClientReply run(boost::asio::awaitable<tmpl::Reply> operation) {
  return asClientReceives(testsupport::runAwait(std::move(operation)));
}

common::json::Value body(const std::string& json);

struct TraceLine {
  std::string stamp, level, label, file, line, message;
};
// The trace lines among captured standard output, in order.
std::vector<TraceLine> traces(const std::string& out);
// Their "LEVEL|message" parts, for compact comparisons.
std::vector<std::string> traceMessages(const std::string& out);

// A driver of the coin set up against a fake daemon (initconfig: no poller), with settxfee
// answered and the set-up's requests and output forgotten.
class DriverTest : public testing::TestWithParam<CoinCase> {
 protected:
  void SetUp() override;
  const CoinCase& coin() const { return GetParam(); }
  // Runs one operation with stdout captured into `out`.
  ClientReply call(tmpl::Operation op, const std::string& json = "{}");

  testsupport::FakeDaemon daemon;
  std::unique_ptr<coin::CoinDriver> driver;
  std::string out;
};

}  // namespace drivertest
