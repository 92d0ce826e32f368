#include "coin/driver_test_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "bitcoin/bitcoin.h"
#include "bucash/bucash.h"
#include "lite/lite.h"
#include "support/temp_dir.h"
#include "zcash/zcash.h"

namespace drivertest {

namespace {

// The coins' files are read relative to the working directory, so the binary works in a temporary
// one of its own.
class WorkDirEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    dir_.emplace("drvtest");
    for (const char* d : {"bitcoin", "bucash", "lite", "zcash"})
      std::filesystem::create_directories(dir_->path() / "src" / d);
    ASSERT_EQ(chdir(dir_->path().c_str()), 0);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::optional<testsupport::TempDir> dir_;
};

const bool kEnvironment = (testing::AddGlobalTestEnvironment(new WorkDirEnvironment), true);

}  // namespace

const std::vector<CoinCase>& allCoins() {
  static const std::vector<CoinCase> coins{
      {"BTC", "bitcoin", " ", "rpc", "Rpcuser", "Rpcpassword", "Rpchost", "Rpcport", "Rpc",
       [] { return std::make_unique<bitcoin::BitCoin>(); }},
      {"BCC", "bucash", " ", "rpc", "Rpcuser", "Rpcpassword", "Rpchost", "Rpcport", "Rpc",
       [] { return std::make_unique<bucash::Bucash>(bucash::kTable); }},
      {"LTC", "lite", "lite ", "literpc", "Literpcuser", "Literpcpassword", "Litehost", "Liteport", "LiteRpc",
       [] { return std::make_unique<lite::Lite>(lite::kTable); }},
      {"ZEC", "zcash", "zcash ", "zcashrpc", "Zcashrpcuser", "Zcashrpcpassword", "Zcashhost", "Zcashport", "ZcashRpc",
       [] { return std::make_unique<zcash::Zcash>(zcash::kTable); }},
  };
  return coins;
}

const CoinCase& coinCase(const std::string& type) {
  for (const CoinCase& c : allCoins())
    if (c.type == type) return c;
  throw std::logic_error("no coin " + type);
}

std::vector<CoinCase> coinsOf(std::initializer_list<std::string> types) {
  std::vector<CoinCase> out;
  for (const std::string& t : types) out.push_back(coinCase(t));
  return out;
}

std::string coinName(const testing::TestParamInfo<CoinCase>& info) { return info.param.type; }

std::string coinToml(const CoinCase& c, int port, const std::string& user, const std::string& password,
                     const std::string& fee) {
  std::ostringstream s;
  s << "Title = \"" << c.dir << "\"\n"
    << "[walletinfo]\nWalletKey = \"wallet-key-xyz\"\n"
    << "[limit]\nFee = " << fee << "\n"
    << "[" << c.rpcTable << "]\n"
    << c.userKey << " = \"" << user << "\"\n"
    << c.passwordKey << " = \"" << password << "\"\n"
    << c.hostKey << " = \"127.0.0.1\"\n"
    << c.portKey << " = " << port << "\n"
    << "[db]\nDbPath = \"./db\"\n[pubkey]\nPubkeystr = \"xpub-test\"\n";
  return s.str();
}

void writeCoinFile(const CoinCase& c, const std::string& text) {
  std::string path = "src/" + c.dir + "/" + c.dir + ".toml";
  if (text.empty()) {
    std::filesystem::remove(path);
    return;
  }
  std::ofstream(path, std::ios::trunc) << text;
}

common::json::Value body(const std::string& json) {
  auto v = common::json::parse(json);
  if (!v) throw std::logic_error("bad test body " + json);
  return *v;
}

std::vector<TraceLine> traces(const std::string& out) {
  std::vector<TraceLine> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t from = 0;
    for (int i = 0; i < 5; ++i) {
      size_t bar = line.find('|', from);
      if (bar == std::string::npos) break;
      f.push_back(line.substr(from, bar - from));
      from = bar + 1;
    }
    if (f.size() != 5 || f[2].find(" package") == std::string::npos) continue;
    lines.push_back({f[0], f[1], f[2], f[3], f[4], line.substr(from)});
  }
  return lines;
}

std::vector<std::string> traceMessages(const std::string& out) {
  std::vector<std::string> m;
  for (const TraceLine& t : traces(out)) m.push_back(t.level + "|" + t.message);
  return m;
}

void DriverTest::SetUp() {
  ASSERT_NE(daemon.port(), 0) << daemon.bindError();
  writeCoinFile(coin(), coinToml(coin(), daemon.port()));
  daemon.on("settxfee", testsupport::Answer::result("true"));
  driver = coin().make();
  testsupport::CapturedOutput captured;
  bool ok = run(driver->initconfig());
  std::string setupOut = captured.take();
  ASSERT_TRUE(ok) << setupOut;
  daemon.clear();
}

ClientReply asClientReceives(tmpl::Reply reply) {
  if (!reply) return common::fail(tmpl::render(reply.error()));
  return std::move(*reply);
}

ClientReply DriverTest::call(tmpl::Operation op, const std::string& json) {
  common::json::Value parm = body(json);
  testsupport::CapturedOutput captured;
  ClientReply r = run(driver->serve(op, parm));
  out = captured.take();
  return r;
}

}  // namespace drivertest
