// The keyed signature end to end: the real binary with an [auth] table, a fake LTC daemon that
// counts its calls, requests signed over real HTTP on loopback, and the client's --key-id.
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "signing/request_mac.h"
#include "support/fake_daemon.h"
#include "support/gateway.h"
#include "support/routes.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;
using testsupport::HeaderList;

using testsupport::kBalance;
using testsupport::kHeight;
using testsupport::kSend;
const std::string kHeightBody = R"({"cointype":"LTC"})";
const std::string kSendBody = R"({"cointype":"LTC","address":"addr-1","amount":"0.5"})";
const std::string kAt42 = R"({"errcode":0,"height":42})";
const std::string kPaid = R"({"errcode":0,"msg":"ok","transactionid":["tx-1"]})";
const std::string kRefused = R"({"errcode":3,"msg":"无权限"})";

const std::string kShopSecret = "shop-secret-0123456789";
const std::string kReaderSecret = "reader-secret-0123456789";

// shop may do anything; reader only reads balances and heights, of LTC.
const std::string kKeys = R"(
[[auth.keys]]
Id = "shop"
Secret = ")" + kShopSecret +
                          R"("

[[auth.keys]]
Id = "reader"
Secret = ")" + kReaderSecret +
                          R"("
Paths = ["/parvalink/coinbalance", "/parvalink/blockchain/height"]
Coins = ["LTC"]
)";

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string freshNonce() {
  static int serial = 0;
  return "nonce-" + std::to_string(::getpid()) + "-" + std::to_string(now()) + "-" + std::to_string(++serial);
}

// Waits (a second at most) until the clock has left the second `started`: a request dated in the
// second the gateway began serving, or earlier, is refused, so one dated now may be sent only then.
void waitForTheNextSecond(int64_t started) {
  for (int i = 0; i < 200 && now() <= started; ++i) std::this_thread::sleep_for(10ms);
}

// A keyed request, signed as a client would sign it; each member may be changed before sending.
// Dated a second ahead, as by a client whose clock runs a little fast: the suites send right after
// the gateway starts, and a request dated in its first second is refused.
struct Keyed {
  std::string keyId = "shop", secret = kShopSecret, path = kHeight, body = kHeightBody;
  std::string timestamp = std::to_string(now() + 1), nonce = freshNonce();

  HeaderList headers() const {
    return {{std::string(auth::kKeyIdHeader), keyId},
            {std::string(auth::kTimestampHeader), timestamp},
            {std::string(auth::kNonceHeader), nonce},
            {std::string(auth::kSignatureHeader), auth::requestMac(secret, "POST", path, timestamp, nonce, body)}};
  }
};

std::string legacyBody(const std::string& path, const std::string& secret = Gateway::Options().secret) {
  std::string ts = std::to_string(now());
  return R"({"cointype":"LTC","timestamp":")" + ts + R"(","signature":")" + testsupport::signature(path, ts, secret) +
         "\"}";
}

std::unique_ptr<Gateway> startGateway(FakeDaemon& daemon, const std::string& authToml,
                                      std::optional<std::string> signSecret = std::nullopt) {
  Gateway::Options o;
  if (signSecret) o.secret = *signSecret;
  o.types = R"(["LTC"])";
  testsupport::addCoinFile(o, "LTC", daemon.port());
  o.extraToml = authToml;
  return std::make_unique<Gateway>(o);
}

class KeyedRequests : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon_ = new FakeDaemon();
    daemon_->on("settxfee", Answer::result("true"));
    daemon_->on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
    daemon_->on("getblockcount", Answer::result("42"));
    daemon_->on("sendfrom", Answer::result(R"("tx-1")"));
    gw_ = startGateway(*daemon_, "[auth]\nMode = \"hmac\"\nWindowSeconds = 60\n" + kKeys).release();
  }
  static void TearDownTestSuite() {
    delete gw_;
    delete daemon_;
  }
  static std::string send(const Keyed& k, const HeaderList& extra = {}) {
    HeaderList h = k.headers();
    h.insert(h.end(), extra.begin(), extra.end());
    auto r = gw_->post(k.path, k.body, "POST", h);
    EXPECT_EQ(r.status, 200) << r.error;
    return r.body;
  }
  static size_t calls(const std::string& method) { return daemon_->requestsFor(method).size(); }
  static inline FakeDaemon* daemon_;
  static inline Gateway* gw_;
};

TEST_F(KeyedRequests, ASignedRequestPassesOnceAndNoAlteredCopyPasses) {
  Keyed k;
  EXPECT_EQ(send(k), kAt42);
  EXPECT_EQ(send(k), kRefused);  // the same request again

  Keyed sendReq;
  sendReq.path = kSend;
  sendReq.body = kSendBody;
  const size_t sendsBefore = calls("sendfrom");
  // A copy of a signed send with one byte of its body changed (another amount), under a new nonce
  // so that only the body differs from what was signed.
  Keyed altered = sendReq;
  altered.nonce = freshNonce();
  HeaderList h = altered.headers();
  std::string otherAmount = kSendBody;
  otherAmount.replace(otherAmount.find("0.5"), 3, "9.5");
  EXPECT_EQ(gw_->post(kSend, otherAmount, "POST", h).body, kRefused);
  // The same signature sent to another path, or with another method.
  EXPECT_EQ(gw_->post(kBalance, kSendBody, "POST", h).body, kRefused);
  EXPECT_EQ(gw_->post(kSend, kSendBody, "PUT", h).body, kRefused);
  EXPECT_EQ(calls("sendfrom"), sendsBefore);
  // The untouched request still passes: the refusals did not spend its nonce.
  EXPECT_EQ(gw_->post(kSend, kSendBody, "POST", h).body, kPaid);
  EXPECT_EQ(calls("sendfrom"), sendsBefore + 1);
  EXPECT_EQ(gw_->post(kSend, kSendBody, "POST", h).body, kRefused);
  EXPECT_EQ(calls("sendfrom"), sendsBefore + 1);
}

// Each cause is the checker's own test (signing/hmac_auth_test.cpp); here, that a refusal reaches
// the client as code 3 with its cause in the log, costs no daemon call, and that the headers are
// taken from the request as the listener read them.
TEST_F(KeyedRequests, EachRefusalIsRefusedWithTheSignatureCodeAndItsOwnLogLine) {
  struct Case {
    std::string name;
    Keyed request;
    HeaderList extra;  // sent after the signed headers
    std::string logLine;
  };
  auto with = [](auto change) {
    Keyed k;
    change(k);
    return k;
  };
  std::vector<Case> cases{
      {"stale", with([](Keyed& k) { k.timestamp = std::to_string(now() - 600); }), {}, "stale timestamp key:shop"},
      {"unknown key", with([](Keyed& k) { k.keyId = "stranger"; }), {}, "unknown key id:stranger"},
      {"read-only key sends",
       with([](Keyed& k) {
         k.keyId = "reader";
         k.secret = kReaderSecret;
         k.path = kSend;
         k.body = kSendBody;
       }),
       {},
       "path not allowed key:reader path:/parvalink/sendcoins"},
      {"repeated header",
       Keyed{},
       {{std::string(auth::kNonceHeader), freshNonce()}},
       "malformed headers: a signature header is repeated"},
  };
  const size_t daemonCalls = daemon_->requests().size();
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.request, c.extra), kRefused) << c.name;
    EXPECT_TRUE(gw_->waitForOutput("check signature err: " + c.logLine + "\n", 5s)) << c.name << "\n"
                                                                                    << gw_->stdoutText();
  }
  // No headers at all in hmac mode, and the signature headers in upper-case hex.
  EXPECT_EQ(gw_->post(kHeight, legacyBody(kHeight)).body, kRefused);
  EXPECT_TRUE(gw_->waitForOutput("check signature err: malformed headers: a signature header is missing\n", 5s));
  EXPECT_EQ(daemon_->requests().size(), daemonCalls);

  // The read-only key does read.
  Keyed reader;
  reader.keyId = "reader";
  reader.secret = kReaderSecret;
  EXPECT_EQ(send(reader), kAt42);

  // Neither a secret nor a signature reaches the output.
  const std::string out = gw_->stdoutText() + gw_->stderrText();
  EXPECT_EQ(out.find(kShopSecret), std::string::npos);
  EXPECT_EQ(out.find(kReaderSecret), std::string::npos);
  EXPECT_EQ(out.find(reader.headers().back().second), std::string::npos);
  EXPECT_NE(out.find(" Auth:{Mode:hmac WindowSeconds:60 MaxNonces:500000 Keys:[{Id:shop Secret:****** Paths:[] "
                     "Coins:[]} {Id:reader Secret:****** Paths:[/parvalink/coinbalance /parvalink/blockchain/height] "
                     "Coins:[LTC]}]}}\n"),
            std::string::npos)
      << out;
}

TEST_F(KeyedRequests, AFloodOfReplaysCostsNoDaemonCall) {
  Keyed k;
  ASSERT_EQ(send(k), kAt42);
  const size_t before = calls("getblockcount");
  for (int i = 0; i < 300; ++i) ASSERT_EQ(send(k), kRefused) << i;
  EXPECT_EQ(calls("getblockcount"), before);
}

// What each mode accepts: the SHA-1 body members alone, the keyed headers alone, keyed headers
// that are wrong beside right SHA-1 members, right keyed headers beside right SHA-1 members (in
// both mode refused: stripped of its headers such a request passes as a SHA-1 one, and nothing
// then covers its address and amount), and nothing.
TEST(KeyedModes, EachModeAcceptsExactlyWhatItShould) {
  FakeDaemon daemon;
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
  daemon.on("getblockcount", Answer::result("42"));
  enum Kind { Legacy, Hmac, BadHmacGoodLegacy, HmacAndLegacy, Unsigned, Kinds };
  struct Mode {
    std::string toml;
    bool accepts[Kinds];
    std::optional<std::string> signSecret;  // the fixture's by default
  } modes[] = {
      {"",
       {true, false, true, true, false},
       std::nullopt},  // no [auth]: exactly as before; the headers are not looked at
      {"[auth]\n" + kKeys, {true, false, true, true, false}, std::nullopt},  // legacy is the default
      {"[auth]\nMode = \"legacy\"\n" + kKeys, {true, false, true, true, false}, std::nullopt},
      {"[auth]\nMode = \"both\"\n" + kKeys, {true, true, false, false, false}, std::nullopt},
      {"[auth]\nMode = \"hmac\"\n" + kKeys, {false, true, false, true, false}, std::nullopt},
      // "hmac" needs no body-signing secret, and one that could never serve elsewhere is ignored.
      {"[auth]\nMode = \"hmac\"\n" + kKeys, {false, true, false, true, false}, ""},
      {"[auth]\nMode = \"hmac\"\n" + kKeys, {false, true, false, true, false}, "change-me-16chars"},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.toml);
    auto gw = startGateway(daemon, mode.toml, mode.signSecret);
    ASSERT_TRUE(gw->running()) << gw->stdoutText();
    for (int kind = Legacy; kind < Kinds; ++kind) {
      Keyed k;
      const bool legacyMembers = kind == Legacy || kind == BadHmacGoodLegacy || kind == HmacAndLegacy;
      std::string body = legacyMembers ? legacyBody(kHeight) : kHeightBody;
      k.body = body;
      HeaderList h;
      if (kind == Hmac || kind == HmacAndLegacy) h = k.headers();
      if (kind == BadHmacGoodLegacy) {
        k.secret = kReaderSecret;
        h = k.headers();
      }
      auto r = gw->post(kHeight, body, "POST", h);
      EXPECT_EQ(r.body, mode.accepts[kind] ? kAt42 : kRefused) << "kind " << kind;
    }
  }
}

// In both mode a keyed client that still signs its body too is refused at once, with the mix in
// the log, before any daemon call; without the body's members the same send is paid.
TEST(KeyedModes, BothModeRefusesTheKeyedHeadersBesideABodySignature) {
  FakeDaemon daemon;
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  auto gw = startGateway(daemon, "[auth]\nMode = \"both\"\n" + kKeys);
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  const std::string ts = std::to_string(now());
  Keyed mixed;
  mixed.path = kSend;
  mixed.body = R"({"cointype":"LTC","address":"addr-1","amount":"0.5","timestamp":")" + ts + R"(","signature":")" +
               testsupport::signature(kSend, ts, Gateway::Options().secret) + "\"}";
  EXPECT_EQ(gw->post(kSend, mixed.body, "POST", mixed.headers()).body, kRefused);
  EXPECT_TRUE(gw->waitForOutput(
      "check signature err: both schemes in one request: keyed headers and a body \"signature\"\n", 5s))
      << gw->stdoutText();
  EXPECT_EQ(daemon.requestsFor("sendfrom").size(), 0u);

  Keyed clean;
  clean.path = kSend;
  clean.body = kSendBody;
  EXPECT_EQ(gw->post(kSend, clean.body, "POST", clean.headers()).body, kPaid);
  EXPECT_EQ(daemon.requestsFor("sendfrom").size(), 1u);
}

// The cap is shared out among the keys: the read-only key filling its half of MaxNonces is refused,
// naming itself, while the sending key still sends.
TEST(KeyedNonceMemory, AKeyFillingItsShareDoesNotLockAnotherKeyOut) {
  FakeDaemon daemon;
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
  daemon.on("getblockcount", Answer::result("42"));
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  auto gw = startGateway(daemon, "[auth]\nMode = \"hmac\"\nMaxNonces = 6\n" + kKeys);
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  auto byReader = [&] {
    Keyed k;
    k.keyId = "reader";
    k.secret = kReaderSecret;
    return gw->post(k.path, k.body, "POST", k.headers()).body;
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(byReader(), kAt42) << i;
  EXPECT_EQ(byReader(), kRefused);
  EXPECT_TRUE(gw->waitForOutput("check signature err: nonce memory full (MaxNonces), request refused key:reader\n", 5s))
      << gw->stdoutText();
  for (int i = 0; i < 3; ++i) {
    Keyed send;
    send.path = kSend;
    send.body = kSendBody;
    EXPECT_EQ(gw->post(send.path, send.body, "POST", send.headers()).body, kPaid) << i;
  }
  EXPECT_EQ(daemon.requestsFor("sendfrom").size(), 3u);
}

// A request the gateway served is refused when its very bytes come again after a restart, though
// the new process has forgotten its nonce; a new request is served.
TEST(KeyedRestart, ARequestServedBeforeARestartIsRefusedAfterIt) {
  FakeDaemon daemon;
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  const std::string toml = "[auth]\nMode = \"hmac\"\n" + kKeys;
  auto gw = startGateway(daemon, toml);
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  // Dated by the clock as it is, not ahead: sent once the gateway's first second has passed.
  waitForTheNextSecond(now());
  Keyed captured;
  captured.path = kSend;
  captured.body = kSendBody;
  captured.timestamp = std::to_string(now());
  const HeaderList bytes = captured.headers();
  ASSERT_EQ(gw->post(kSend, kSendBody, "POST", bytes).body, kPaid);
  ASSERT_EQ(gw->post(kSend, kSendBody, "POST", bytes).body, kRefused);

  gw->kill(SIGTERM);
  ASSERT_EQ(gw->waitExit(10s), 0);
  gw = startGateway(daemon, toml);
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  EXPECT_EQ(gw->post(kSend, kSendBody, "POST", bytes).body, kRefused);
  EXPECT_TRUE(gw->waitForOutput("check signature err: timestamp not after the gateway's start key:shop\n", 5s))
      << gw->stdoutText();
  EXPECT_EQ(daemon.requestsFor("sendfrom").size(), 1u);

  Keyed fresh;
  fresh.path = kSend;
  fresh.body = kSendBody;
  EXPECT_EQ(gw->post(kSend, kSendBody, "POST", fresh.headers()).body, kPaid);
  EXPECT_EQ(daemon.requestsFor("sendfrom").size(), 2u);
}

TEST(KeyedStartUp, BadKeyTablesEndStartUpWithStatusOne) {
  FakeDaemon daemon;
  const std::string dir = testing::TempDir();
  const std::string secretFile = dir + "/keyed-secret-" + std::to_string(::getpid());
  std::ofstream(secretFile) << kShopSecret << "\n";
  struct Case {
    std::string toml, message;
  } cases[] = {
      {"[auth]\nMode = \"HMAC\"\n" + kKeys, R"(Mode in [auth] must be "legacy", "both" or "hmac", not "HMAC")"},
      {"[auth]\nMode = \"hmac\"\n", R"(Mode "hmac" in [auth] needs at least one [[auth.keys]])"},
      {"[auth]\nWindowSeconds = 0\n", "WindowSeconds in [auth] must be from 1 to 315360000, not 0"},
      {"[auth]\nMaxNonces = -1\n", "MaxNonces in [auth] must be from 1 to 100000000, not -1"},
      {"[[auth.keys]]\nId = \"a\"\nSecret = \"short-secret\"\n",
       R"(key "a" in [auth]: the secret is shorter than 16 bytes)"},
      {"[[auth.keys]]\nId = \"a\"\nSecret = \"shop-1-secret-0123456789\"\n",
       R"(key "a" in [auth]: the secret is a placeholder from the samples or docs)"},
      {"[[auth.keys]]\nId = \"a\"\nSecret = \"\\u00a0\\u00a0\\u00a0\\u00a0\\u00a0\\u00a0\\u00a0\\u00a0\"\n",
       R"(key "a" in [auth]: the secret is only blanks)"},
      {"[[auth.keys]]\nId = \"a\"\n", R"(key "a" in [auth] has no secret (Secret or SecretFile))"},
      {"[[auth.keys]]\nSecret = \"" + kShopSecret + "\"\n", "[[auth.keys]] number 1 has no Id"},
      {"[[auth.keys]]\nId = \"a b\"\nSecret = \"" + kShopSecret + "\"\n",
       "[[auth.keys]] number 1: Id must be 1 to 64 characters of A-Z a-z 0-9 . _ : -"},
      {"[[auth.keys]]\nId = \"a\"\nSecret = \"" + kShopSecret + "\"\nSecretFile = \"" + secretFile + "\"\n",
       R"(key "a" in [auth] has both Secret and SecretFile)"},
      {"[[auth.keys]]\nId = \"a\"\nSecretFile = \"/nonexistent/secret\"\n",
       R"(key "a" in [auth]: SecretFile: open /nonexistent/secret: No such file or directory)"},
      {"[[auth.keys]]\nId = \"a\"\nSecret = \"" + kShopSecret + "\"\n[[auth.keys]]\nId = \"a\"\nSecret = \"" +
           kShopSecret + "\"\n",
       R"(key "a" in [auth] is given twice)"},
      {"[[auth.keys]]\nId = \"a\"\nSecret = \"" + kShopSecret + "\"\nPaths = [\"/parvalink/sendcoin\"]\n",
       R"(key "a" in [auth]: Paths names a path the gateway does not serve: /parvalink/sendcoin)"},
      {"[auth]\nkeys = 3\n", R"(toml: key "auth.keys": cannot load a TOML integer into a list of tables field)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    Gateway::Options o;
    o.extraToml = c.toml;
    o.waitReady = false;
    Gateway gw(o);
    EXPECT_EQ(gw.waitExit(10s), 1);
    EXPECT_NE(gw.stdoutText().find(c.message + "\n"), std::string::npos) << gw.stdoutText();
    EXPECT_EQ(gw.stdoutText().find(kShopSecret), std::string::npos);
  }

  // A secret read from its file (without the line break) signs; the line shows no secret.
  daemon.on("settxfee", Answer::result("true"));
  daemon.on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
  daemon.on("getblockcount", Answer::result("42"));
  auto gw = startGateway(
      daemon, "[auth]\nMode = \"hmac\"\n[[auth.keys]]\nId = \"shop\"\nSecretFile = \"" + secretFile + "\"\n");
  ASSERT_TRUE(gw->running()) << gw->stdoutText();
  const int64_t started = now();
  Keyed k;
  EXPECT_EQ(gw->post(kHeight, kHeightBody, "POST", k.headers()).body, kAt42);
  EXPECT_EQ(gw->stdoutText().find(kShopSecret), std::string::npos);

  // The client signs with --key-id, its secret from the environment as before, dated by the clock:
  // once the gateway's first second has passed.
  waitForTheNextSecond(started);
  const std::string out = dir + "/keyed-cli-" + std::to_string(::getpid());
  ::setenv("PARVALINK_SECRET", kShopSecret.c_str(), 1);
  std::string command = std::string(PARVALINK_CLI_BINARY) +
                        " height --coin LTC --key-id shop --url http://127.0.0.1:" + std::to_string(gw->port()) + " >" +
                        out + " 2>&1";
  int status = std::system(command.c_str());
  ::unsetenv("PARVALINK_SECRET");
  std::ifstream in(out);
  std::string printed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
  EXPECT_EQ(printed, kAt42 + "\n");
  // Without --key-id it signs with SHA-1, which a gateway in hmac mode refuses.
  EXPECT_NE(gw->post(kHeight, legacyBody(kHeight, kShopSecret)).body, kAt42);
  std::remove(out.c_str());
  std::remove(secretFile.c_str());
}

}  // namespace
