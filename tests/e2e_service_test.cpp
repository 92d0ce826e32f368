// The service end to end: the real binary in a temporary working directory, HTTP on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/gateway.h"

using testsupport::Gateway;
using testsupport::signature;

namespace {

// Compares the service's HTTP replies, log text, exit statuses and start-up messages with expected
// strings. The front-end tests share one gateway process, so its standard output grows from test
// to test, and the log tests find their own lines by a distinct timestamp or a remembered offset.
// The start-up tests launch processes of their own, because there the configuration or the
// arguments vary. No usable coin type is set up, so errcode 9 is the sign that a request got past
// the signature check.
const std::string kPath = "/parvalink/blockchain/height";

// Signs path and ts with the default options' secret and splices extra in before the closing
// brace. extra must therefore bring its own leading comma, as in ,"cointype":"XYZ", and it plays
// no part in the signature. ts goes in unescaped, so it has to be text that needs no JSON
// escaping.
std::string signedBody(const std::string& path, const std::string& ts, const std::string& extra = "") {
  return R"({"timestamp":")" + ts + R"(","signature":")" + signature(path, ts, Gateway::Options().secret) + "\"" +
         extra + "}";
}

// Starts the gateway once for the whole suite rather than once per test. Tests here must not stop
// it or depend on an empty log, since output from earlier tests is still in stdoutText().
class FrontEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gw_ = new Gateway(Gateway::Options{}); }
  static void TearDownTestSuite() { delete gw_; }
  // Static because googletest builds a new fixture object for each test, while the process has to
  // outlive them all until TearDownTestSuite deletes it.
  static inline Gateway* gw_;
};

}  // namespace

// The table pins the order of the checks: a body that does not parse gives errcode 4, a missing or
// wrong signature 3, an unknown path 404, and a request without a usable coin type 9. The
// signature covers the path: /other with a signature made for kPath is answered with status 200
// and errcode 3, and only one signed for /other itself reaches the 404.
TEST_F(FrontEnd, ErrorRepliesAndStatuses) {
  // Kept apart from signedBody because the upper-case entry in the table alters the signature
  // before sending it.
  std::string sig = signature(kPath, "7", Gateway::Options().secret);
  struct Case {
    std::string method, target, body;
    int status;
    std::string reply;
  } cases[] = {
      {"POST", kPath, "", 200, R"({"errcode":4,"msg":"格式错误"})"},
      {"POST", kPath, "{not json", 200, R"({"errcode":4,"msg":"格式错误"})"},
      {"POST", kPath, "[1,2]", 200, R"({"errcode":3,"msg":"无权限"})"},
      {"POST", kPath, "null", 200, R"({"errcode":3,"msg":"无权限"})"},
      {"POST", kPath, R"({"timestamp":"7","signature":"bad"})", 200, R"({"errcode":3,"msg":"无权限"})"},
      {"POST", kPath, R"({"timestamp":"7"})", 200, R"({"errcode":3,"msg":"无权限"})"},
      // Upper-case hex does not match.
      {"POST", kPath,
       R"({"timestamp":"7","signature":")" +
           [&] {
             std::string u = sig;
             // Only the letters change and the digits stay, so the text still denotes the same hex
             // value; the refusal shows that the comparison is made on the text.
             for (char& c : u) c = (char)toupper(c);
             return u;
           }() +
           "\"}",
       200, R"({"errcode":3,"msg":"无权限"})"},
      // A valid signature passes the front end; the request then has no coin type.
      {"POST", kPath, signedBody(kPath, "7"), 200, R"({"errcode":9,"msg":"init driver error"})"},
      {"GET", kPath, signedBody(kPath, "7"), 200, R"({"errcode":9,"msg":"init driver error"})"},
      {"PUT", kPath + "?a=1&b=2", signedBody(kPath, "7"), 200, R"({"errcode":9,"msg":"init driver error"})"},
      // Text after the first JSON value is ignored.
      {"POST", kPath, signedBody(kPath, "7") + " trailing {", 200, R"({"errcode":9,"msg":"init driver error"})"},
      // A timestamp sent as a number reads as the empty text.
      {"POST", kPath, R"({"timestamp":7,"signature":")" + signature(kPath, "", Gateway::Options().secret) + "\"}", 200,
       R"({"errcode":9,"msg":"init driver error"})"},
      {"POST", kPath, signedBody(kPath, "7", R"(,"cointype":"XYZ")"), 200,
       R"({"errcode":9,"msg":"init driver error"})"},
      // The signature is checked before the path.
      {"POST", kPath + "/", signedBody(kPath + "/", "7"), 404, R"({"errcode":3,"msg":"无权限"})"},
      {"POST", "/other", signedBody(kPath, "7"), 200, R"({"errcode":3,"msg":"无权限"})"},
      {"POST", "/other", signedBody("/other", "7"), 404, R"({"errcode":3,"msg":"无权限"})"},
  };
  for (const auto& c : cases) {
    auto r = gw_->post(c.target, c.body, c.method);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(r.body, c.reply) << c.method << " " << c.target << " " << c.body;
  }
}

// A path that is not in its cleaned form is answered with a redirect to the cleaned one instead of
// being served. In /x/../parvalink/blockchain/height the .. cancels x, which leaves kPath.
TEST_F(FrontEnd, RepeatedSlashesAndDotSegmentsAreRedirected) {
  for (const char* target :
       {"/parvalink//blockchain/height", "/parvalink/./blockchain/height", "/x/../parvalink/blockchain/height"}) {
    auto r = gw_->post(target, signedBody(kPath, "7"));
    EXPECT_EQ(r.status, 301) << target;
    EXPECT_EQ(r.headers["location"], kPath) << target;
  }
  // The body {} carries no signature, yet the redirect is still expected, and the query string has
  // to survive the cleaning of the path.
  auto q = gw_->post("/parvalink//coinbalance?x=1", "{}");
  EXPECT_EQ(q.headers["location"], "/parvalink/coinbalance?x=1");
}

TEST_F(FrontEnd, LogMasksSignaturesAndLogsEachError) {
  // The timestamp masktest is used by no other test, so the signature and the logged body searched
  // for below can come only from this request.
  std::string body = signedBody(kPath, "masktest");
  gw_->post(kPath, body);
  std::string sig = signature(kPath, "masktest", Gateway::Options().secret);
  // The log arrives from another process, so the reply's line is awaited before the output is
  // copied and searched.
  ASSERT_TRUE(gw_->waitForOutput("sendstr:{\"errcode\":9", std::chrono::seconds(5)));
  std::string out = gw_->stdoutText();
  // Absence alone would also hold if nothing had been logged, so the checks that follow look for
  // the masked lines themselves.
  EXPECT_EQ(out.find(sig), std::string::npos);
  EXPECT_NE(out.find(R"(read body:{"timestamp":"masktest","signature":"******"})"), std::string::npos);
  EXPECT_NE(out.find("[DEBUG] httphandler.cpp:"), std::string::npos);
  EXPECT_NE(out.find("caculate local signature:******"), std::string::npos);
  EXPECT_EQ(out.find(Gateway::Options().secret), std::string::npos);
}

// Masking has to work on the meaning of the JSON, not on its spelling: a key written with an
// escape is still the signature, and an array or object value is replaced whole. The logged key
// keeps the spelling the client sent.
TEST_F(FrontEnd, LogHidesSignaturesSpeltWithEscapesOrSentAsOtherTypes) {
  const std::string secret = Gateway::Options().secret;
  struct Case {
    // logged is the expected read body line. For the array case the value ["<hex>"] turns into
    // "******", brackets included.
    std::string timestamp, body, reply, logged;
  } cases[] = {
      // The front end reads the decoded key, so this one is a valid signature.
      {"escaped", R"({"timestamp":"escaped","\u0073ignature":")" + signature(kPath, "escaped", secret) + "\"}",
       R"({"errcode":9,"msg":"init driver error"})", R"(read body:{"timestamp":"escaped","\u0073ignature":"******"})"},
      {"array", R"({"timestamp":"array","signature":[")" + signature(kPath, "array", secret) + "\"]}",
       R"({"errcode":3,"msg":"无权限"})", R"(read body:{"timestamp":"array","signature":"******"})"},
      {"object", R"({"timestamp":"object","signature":{"s":")" + signature(kPath, "object", secret) + "\"}}",
       R"({"errcode":3,"msg":"无权限"})", R"(read body:{"timestamp":"object","signature":"******"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gw_->post(kPath, c.body).body, c.reply) << c.body;
    std::string out = gw_->stdoutText();
    // The timestamp is part of what is signed, so each case has its own signature and a leak is
    // traced to the case that caused it.
    EXPECT_EQ(out.find(signature(kPath, c.timestamp, secret)), std::string::npos) << c.body;
    // The added newline requires the line to end right after the masked body, so no remainder of
    // the original value can follow it.
    EXPECT_NE(out.find(c.logged + "\n"), std::string::npos) << c.body;
  }
}

TEST_F(FrontEnd, LargeBodiesLeaveABoundedLogLine) {
  // Unsigned bodies of 1 MiB at DEBUG: each read body line keeps the first 4 KiB and the size.
  const size_t size = 1024 * 1024;
  const std::string head = R"({"timestamp":"large","pad":")";
  // The 2 stands for the closing quote and brace. head is 28 bytes, so 1048546 x characters bring
  // the body to exactly 1048576 bytes, the size the log line must report.
  std::string body = head + std::string(size - head.size() - 2, 'x') + "\"}";
  // Remembers where the shared output ends now, so that both the growth and the search below leave
  // out what earlier tests logged.
  const size_t before = gw_->stdoutText().size();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gw_->post(kPath, body).body, R"({"errcode":3,"msg":"无权限"})");
  std::string out = gw_->stdoutText();
  // Five requests, each a few short lines besides the 4 KiB one.
  EXPECT_LT(out.size() - before, 5 * (4096 + 1024)) << "the log grew by " << out.size() - before;
  // The kept part is the first 4096 bytes of the body, followed by an ellipsis and the full size.
  // The pad is plain ASCII, so the cut cannot fall inside a character.
  std::string expected = "read body:" + body.substr(0, 4096) + "\u2026 (1048576 bytes)\n";
  size_t at = out.find(expected, before);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(out.rfind("[DEBUG] httphandler.cpp:", at), std::string::npos);
}

TEST_F(FrontEnd, OversizedBodyIsRefusedWithoutReadingItAndTheConnectionClosed) {
  // Announce 17 MiB and send only the headers: the answer must come without the body.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised so that the fields not set below hold no leftover bytes; port and address
  // must be in network byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(gw_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string head =
      "POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(17 * 1024 * 1024) + "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // A reply may arrive in several pieces, so they are collected here and searched only once the
  // stream has ended.
  std::string raw;
  char buf[4096];
  // recv returns 0 when the gateway closes its end, and that is what ends the loop after a
  // complete reply. A gateway that answered but kept the connection open would leave the test
  // waiting here.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // The refusal travels as an ordinary 200 reply; errcode 7 in the body is what tells the client.
  EXPECT_NE(raw.find("HTTP/1.1 200"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"({"errcode":7,"msg":"内部错误"})"), std::string::npos) << raw;
}

// The usage text goes to standard error and the configuration to standard output, where the secret
// must appear only as asterisks.
TEST(StartUp, PrintsOptionsAndMaskedConfiguration) {
  Gateway gw(Gateway::Options{});
  ASSERT_TRUE(gw.running());
  EXPECT_EQ(gw.stderrText(), "  -f string\n    \tconfigfile (default \"./parvalink.toml\")\n");
  std::string out = gw.stdoutText();
  EXPECT_NE(out.find("{Title:e2e Log:{Loglevel:DEBUG Logpath:} DB:{DbPath:} HttpServer:{HttpBindAddr:127.0.0.1:" +
                     std::to_string(gw.port()) + " SignSecret:******} CoinType:{Type:[]}}\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(Gateway::Options().secret), std::string::npos);
  EXPECT_NE(out.find("ininit taskChan"), std::string::npos);
}

TEST(StartUp, FailuresEndTheProcessWithAMessage) {
  // Builds options from a given main configuration. waitReady is off because these processes are
  // expected to end during the start and never get ready.
  auto withMain = [](std::string toml) {
    Gateway::Options o;
    o.mainToml = std::move(toml);
    o.waitReady = false;
    return o;
  };
  // A well-formed [httpserver] section whose secret is exactly 16 bytes, the shortest length
  // accepted without a warning. Cases that append to it fail on their own defect and not on the
  // address or the secret.
  std::string okHttp = "[httpserver]\nHttpBindAddr = \"127.0.0.1:1\"\nSignSecret = \"0123456789abcdef\"\n";
  struct Case {
    std::string name;
    Gateway::Options options;
    int status;
    // Searched for anywhere in standard output, so an entry can name just the part that identifies
    // the failure. The two ten-year limits agree: 3650 days times 86400 seconds is 315360000. The
    // placeholder secret has 17 characters, so it passes the length rule and is refused for being
    // a placeholder.
    std::string message;
  } cases[] = {
      {"not TOML", withMain("Title = "), 1, "toml: line 1"},
      {"wrong type", withMain("Title = 5\n" + okHttp), 1, "toml: key \"Title\""},
      {"empty secret", withMain("[httpserver]\nHttpBindAddr = \"127.0.0.1:1\"\n"), 1,
       "SignSecret in [httpserver] is empty"},
      {"blank secret", withMain("[httpserver]\nHttpBindAddr = \"127.0.0.1:1\"\nSignSecret = \" \\t\\n \"\n"), 1,
       "SignSecret in [httpserver] is only blanks: refusing to start without a request-signing secret\n"},
      {"log directory missing", withMain(okHttp + "[log]\nLogpath = \"nodir/x.log\"\n"), 1, "[ERROR] startup.cpp:"},
      {"coin type in lower case", withMain(okHttp + "[CoinType]\nType = [\"btc\"]\n"), 1, "unknown driver \"btc\""},
      {"bad address", withMain("[httpserver]\nHttpBindAddr = \"127.0.0.1\"\nSignSecret = \"0123456789abcdef\"\n"), 1,
       "listen tcp"},
      {"short secret", withMain("[httpserver]\nHttpBindAddr = \"127.0.0.1:1\"\nSignSecret = \"short-secret\"\n"), 1,
       "SignSecret in [httpserver] is shorter than 16 bytes: refusing to start (AllowShortSignSecret = true in "
       "[httpserver] accepts it, with a warning)\n"},
      {"placeholder secret",
       withMain("[httpserver]\nHttpBindAddr = \"127.0.0.1:1\"\nSignSecret = \"change-me-16chars\"\n"), 1,
       "SignSecret in [httpserver] is a placeholder from the samples or docs: refusing to start; set a random secret "
       "of your own\n"},
      {"NUL in the secret", withMain("[httpserver]\nHttpBindAddr = \"127.0.0.1:1\"\nSignSecret = \"\\u0000\"\n"), 1,
       "SignSecret in [httpserver] holds a control character"},
      {"no-break spaces", withMain("[httpserver]\nHttpBindAddr = \"127.0.0.1:1\"\nSignSecret = \"\\u00a0\\u00a0\"\n"),
       1, "SignSecret in [httpserver] is only blanks"},
      {"KeepDays past ten years", withMain(okHttp + "[sends]\nKeepDays = 9223372036854775807\n"), 1,
       "KeepDays in [sends] must be from 0 to 3650, not 9223372036854775807\n"},
      {"WindowSeconds past ten years",
       withMain(okHttp + "[auth]\nWindowSeconds = 9223372036854775807\n[[auth.keys]]\nId = \"k\"\nSecret = "
                         "\"secret-0123456789abcdef\"\n"),
       1, "WindowSeconds in [auth] must be from 1 to 315360000, not 9223372036854775807\n"},
  };
  for (auto& c : cases) {
    Gateway gw(c.options);
    auto status = gw.waitExit(std::chrono::seconds(10));
    // status is empty if the process is still running after 10 seconds, so this must be asserted
    // before it is dereferenced.
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(*status, c.status) << c.name;
    EXPECT_NE(gw.stdoutText().find(c.message), std::string::npos) << c.name << ": " << gw.stdoutText();
  }
}

TEST(StartUp, ShortSecretAllowedIsWarnedAboutAtEveryStartAndServes) {
  Gateway::Options o;
  o.secret = "short-secret";  // 12 bytes
  o.httpserverToml = "AllowShortSignSecret = true\n";
  o.logPath = "service.log";
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  const std::string warning =
      "SignSecret in [httpserver] is shorter than 16 bytes: anyone who can try signatures may guess it";
  // Compared for equality, so the warning has to appear exactly once and nothing else may be
  // written to standard error.
  EXPECT_EQ(gw.stderrText(), "  -f string\n    \tconfigfile (default \"./parvalink.toml\")\n" + warning + "\n");
  std::ifstream file(gw.dir() + "/service.log");
  std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The leading space and trailing newline tie the match to the end of a log line, after its
  // prefix.
  size_t at = log.find(" " + warning + "\n");
  ASSERT_NE(at, std::string::npos) << log;
  // Finds the start of the line holding the warning, 0 when it is the first, so that the level
  // checked next belongs to this line and not to an earlier one.
  size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  EXPECT_NE(log.substr(lineStart, at - lineStart).find("[WARN] startup.cpp:"), std::string::npos) << log;
  // Signed with the short secret, requests are served.
  EXPECT_EQ(gw.signedPost(kPath, R"("cointype":"XYZ")").body, R"({"errcode":9,"msg":"init driver error"})");
  for (const std::string& text : {gw.stdoutText(), gw.stderrText(), log})
    EXPECT_EQ(text.find(o.secret), std::string::npos);
}

// The package's layout: SignSecret empty, the secret in a file of its own. A file others may read
// is said on standard error; the requests signed with its content are served.
TEST(StartUp, SignSecretFromItsFileWarnedWhenOthersMayReadIt) {
  const std::string secret = "file-secret-0123456789";
  Gateway::Options o;
  o.secret = "";
  o.httpserverToml = "SignSecretFile = \"sign_secret\"\n";
  // The file ends in a newline, while the request below is signed with the secret alone. Its
  // acceptance shows that the newline is not taken as part of the key.
  o.files = {{"sign_secret", secret + "\n"}};  // written 0644
  Gateway gw(o);
  ASSERT_TRUE(gw.running()) << gw.stdoutText();
  EXPECT_NE(gw.stdoutText().find(" SignSecret:****** SignSecretFile:sign_secret} CoinType:"), std::string::npos)
      << gw.stdoutText();
  EXPECT_NE(gw.stderrText().find("SignSecretFile in [httpserver]: sign_secret is readable by other users"),
            std::string::npos)
      << gw.stderrText();
  const std::string ts = std::to_string(std::time(nullptr));
  // Signed by hand because signedBody uses the default options' secret, which this gateway does
  // not have.
  const std::string body =
      "{\"timestamp\":\"" + ts + "\",\"signature\":\"" + signature(kPath, ts, secret) + "\",\"cointype\":\"XYZ\"}";
  EXPECT_EQ(gw.post(kPath, body).body, R"({"errcode":9,"msg":"init driver error"})");
  for (const std::string& text : {gw.stdoutText(), gw.stderrText()}) EXPECT_EQ(text.find(secret), std::string::npos);
}

TEST(StartUp, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    // Misuse of the flags and -h end with 2 and write to standard error; a configuration file that
    // cannot be opened ends with 1 and is reported on standard output.
    int status;
    std::string stream, text;
  } cases[] = {
      {{"-h"}, 2, "stderr", "Usage of "},
      {{"-x"}, 2, "stderr", "flag provided but not defined: -x\nUsage of "},
      {{"-f"}, 2, "stderr", "flag needs an argument: -f"},
      {{"-f", "missing.toml"}, 1, "stdout", "open missing.toml: No such file or directory"},
  };
  for (const auto& c : cases) {
    Gateway::Options o;
    o.args = c.args;
    o.waitReady = false;
    Gateway gw(o);
    // An optional without a value never equals a number, so a process that fails to exit in time
    // fails this check too.
    EXPECT_EQ(gw.waitExit(std::chrono::seconds(10)), c.status) << c.args[0];
    std::string text = c.stream == "stderr" ? gw.stderrText() : gw.stdoutText();
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
  // Without -f the file ./parvalink.toml of the working directory is read.
  Gateway::Options plain;
  plain.args = std::vector<std::string>{};
  Gateway gw(plain);
  EXPECT_TRUE(gw.running());
  // An unsigned empty body is enough to show that the service answers, because parsing comes
  // before the signature check.
  EXPECT_EQ(gw.post(kPath, "").body, R"({"errcode":4,"msg":"格式错误"})");
}

TEST(StartUp, SecondInstanceOnTheSameAddressEnds) {
  Gateway first(Gateway::Options{});
  Gateway::Options o;
  // Takes over the port the first instance is already listening on; the 16-byte secret lets the
  // second get past the secret checks and fail at the bind.
  o.mainToml = "[httpserver]\nHttpBindAddr = \"127.0.0.1:" + std::to_string(first.port()) +
               "\"\nSignSecret = \"0123456789abcdef\"\n";
  o.waitReady = false;
  Gateway second(o);
  EXPECT_EQ(second.waitExit(std::chrono::seconds(10)), 1);
  EXPECT_NE(second.stdoutText().find("Address already in use"), std::string::npos) << second.stdoutText();
  // The failed start must leave the running instance undisturbed.
  EXPECT_TRUE(first.running());
}
