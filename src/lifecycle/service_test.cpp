/*
 * Checks the service's small helpers directly, with no listener or daemon running: request
 * signing, masking and shortening of logged bodies, error replies, URL paths, the command line,
 * the configuration's printed form and the limits read from it. Many tests walk a table of cases
 * and add the input to the failure message, so a new rule usually means a new row. The body tests
 * share one path: parsing notes the signature members, masking replaces them, and only then is the
 * text shortened. Each test builds its own data, so their order does not matter.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/request_body.h"
#include "config/command_line.h"
#include "config/config.h"
#include "frontend/err.h"
#include "frontend/httphandler.h"
#include "lifecycle/orderly_stop.h"
#include "listener/listener_tls.h"
#include "listener/urlpath.h"
#include "mlog/mlog.h"
#include "signing/signature.h"
#include "template/failure.h"

using namespace service;

TEST(Signature, Sha1OfPathTimestampAndSecretInLowerCaseHex) {
  // sha1("/parvalink/coinbalance" "1700000000" "0123456789abcdef"), computed independently.
  std::string sig = localSignature("/parvalink/coinbalance", "1700000000", "0123456789abcdef");
  // SHA-1 gives 20 bytes, hence 40 hex digits.
  EXPECT_EQ(sig.size(), 40u);
  EXPECT_EQ(localSignature("", "", ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The parts are joined with no separator: "ab" and "c" hash as "abc".
  EXPECT_EQ(localSignature("ab", "c", ""), "a9993e364706816aba3e25717850c26c9cd0d89d");  // sha1("abc")
  EXPECT_TRUE(checkSignature("/parvalink/coinbalance", "1700000000", sig, "0123456789abcdef"));
  // Upper case spells the same digest but is refused, because the comparison is of text and not of
  // the hex value. The two checks after it change one thing each: a signature one digit short, and
  // a timestamp one second later.
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(checkSignature("/parvalink/coinbalance", "1700000000", upper, "0123456789abcdef"));
  EXPECT_FALSE(checkSignature("/parvalink/coinbalance", "1700000000", sig.substr(0, 39), "0123456789abcdef"));
  EXPECT_FALSE(checkSignature("/parvalink/coinbalance", "1700000001", sig, "0123456789abcdef"));
  // checkPermission takes timestamp, signature, path, secret, while checkSignature takes path,
  // timestamp, signature, secret. All are texts, so a mixed-up order would still compile.
  EXPECT_EQ(checkPermission("1700000000", sig, "/parvalink/coinbalance", "0123456789abcdef"), FrontCode::Success);
  EXPECT_EQ(checkPermission("1700000000", "", "/parvalink/coinbalance", "0123456789abcdef"), FrontCode::NoPermission);
}

TEST(Masking, SignatureAndPrivateKeyValuesBecomeAsterisks) {
  // maskMember works on text and needs no valid JSON. An escaped quote does not end the value, and
  // a value with no closing quote is masked to the end without one being added. The mask is six
  // asterisks whatever the length, so it does not tell how long the value was. A number or an
  // empty text stays as it is.
  struct Case {
    const char* in;
    const char* key;
    const char* out;
  } cases[] = {
      {R"({"signature":"abc","timestamp":"1"})", "signature", R"({"signature":"******","timestamp":"1"})"},
      {R"({"signature" : "a\"bc", "x":1})", "signature", R"({"signature" : "******", "x":1})"},
      {R"({"signature":"abc")", "signature", R"({"signature":"******")"},  // not valid JSON
      {R"({"signature":"abc)", "signature", R"({"signature":"******)"},    // unterminated
      {R"({"signature":5})", "signature", R"({"signature":5})"},
      {R"({"address":"a","errcode":0,"privkey":"cVkey"})", "privkey",
       R"({"address":"a","errcode":0,"privkey":"******"})"},
      {R"({"address":"a","errcode":0,"privkey":""})", "privkey", R"({"address":"a","errcode":0,"privkey":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskMember(c.in, c.key), c.out) << c.in;
}

namespace {

// The body as the "read body:" line shows it: read once, its signature members noted, masked.
std::string maskedBody(const std::string& body) {
  // The parse result is dropped on purpose: for a body that breaks off in an error, the spans
  // noted up to that point are still used.
  std::vector<common::json::TextSpan> spans;
  (void)common::json::parse(body, "signature", spans);
  // The spans were noted in this same text, so `body` must reach the masking unchanged.
  return maskValues(body, spans, "signature");
}

}  // namespace

TEST(Masking, SignatureMembersOfAParsedBodyWhateverTheirSpellingOrType) {
  // Unlike maskMember, which leaves the number 5 alone, this path replaces a whole array, object
  // or number with the text "******", so the masked line keeps a JSON shape. An empty array is
  // masked too, while an empty text is not. The key keeps the spelling it came with, escapes
  // included.
  struct Case {
    std::string in, out;
  } cases[] = {
      // Ordinary bodies read as they did with the text scan alone.
      {R"({"timestamp":"1","signature":"abc"})", R"({"timestamp":"1","signature":"******"})"},
      {R"({"signature" : "a\"bc", "x":1})", R"({"signature" : "******", "x":1})"},
      {R"({"signature":"","timestamp":"1"})", R"({"signature":"","timestamp":"1"})"},
      {R"({"memo":"x"})", R"({"memo":"x"})"},
      // A key written with escapes, and values that are not texts.
      {R"({"\u0073ignature":"abc"})", R"({"\u0073ignature":"******"})"},
      {R"({"sign\u0061ture" : "abc" ,"t":"1"})", R"({"sign\u0061ture" : "******" ,"t":"1"})"},
      {R"({"signature":["abc"]})", R"({"signature":"******"})"},
      {R"({"signature":1234567890123456789012345678901234567890})", R"({"signature":"******"})"},
      {R"({"signature":{"v":"abc"}})", R"({"signature":"******"})"},
      {R"({"signature":[]})", R"({"signature":"******"})"},
      {R"({"signature":"a","signature":"b"})", R"({"signature":"******","signature":"******"})"},
      // Any depth.
      {R"({"x":[{"\u0073ignature":["abc"]}],"signature":"d"})",
       R"({"x":[{"\u0073ignature":"******"}],"signature":"******"})"},
      // What the reader does not take still goes through the text scan.
      {R"({"t":"1"} {"signature":"abc"})", R"({"t":"1"} {"signature":"******"})"},
      {R"("signature":"abc")", R"("signature":"******")"},
      // Bodies that do not parse: the text scan, plus whatever members were read before the error.
      {R"({"signature":"abc")", R"({"signature":"******")"},
      {R"({"signature":"abc)", R"({"signature":"******)"},
      {R"({"\u0073ignature":[1], oops)", R"({"\u0073ignature":"******", oops)"},
      {"not json \"signature\":\"abc\"", "not json \"signature\":\"******\""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskedBody(c.in), c.out) << c.in;
}

TEST(Masking, LoggedBodyKeepsTheFirst4KiBAndTheSize) {
  // Up to 4096 bytes the text is unchanged.
  std::string exact(kLoggedBodyBytes, 'a');
  EXPECT_EQ(loggedBody(exact, exact.size()), exact);
  EXPECT_EQ(loggedBody("{}", 2), "{}");
  // Longer: the first 4096 bytes, then the marker with the size as received.
  std::string big(16 * 1024 * 1024, 'b');
  // 16 * 1024 * 1024 is 16777216. The size shown is the second argument and not the text's own
  // length, as the 9999 and the 1 further down show.
  EXPECT_EQ(loggedBody(big, big.size()), std::string(kLoggedBodyBytes, 'b') + "\u2026 (16777216 bytes)");
  // A character across the cut is left out whole.
  for (size_t before : {1, 2, 3}) {
    // The four bytes F0 9F 98 80 are one UTF-8 character starting `before` bytes ahead of the cut.
    // With 3, the text has 4093 letters and three of the character's bytes inside the limit; those
    // three are dropped, so the line ends after the letters and not in broken UTF-8.
    std::string text = std::string(kLoggedBodyBytes - before, 'c') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(loggedBody(text, 9999), std::string(kLoggedBodyBytes - before, 'c') + "\u2026 (9999 bytes)") << before;
  }
  // With four bytes of room the character ends exactly at byte 4096 and is kept; only "tail" goes.
  std::string fits = std::string(kLoggedBodyBytes - 4, 'c') + "\xF0\x9F\x98\x80" + "tail";
  // The marker appears although the size given is 1: the text's length decides whether it is cut,
  // the argument only what is printed.
  EXPECT_EQ(loggedBody(fits, 1), fits.substr(0, kLoggedBodyBytes) + "\u2026 (1 bytes)");
}

TEST(Masking, ASignatureAcrossThe4KiBCutNeverShows) {
  const std::string sig = "0123456789abcdef0123456789abcdef01234567";
  for (bool escapedKey : {false, true}) {
    const std::string key = escapedKey ? R"("\u0073ignature")" : R"("signature")";
    // The signature's digits start 20 bytes before the cut and end 20 bytes after it.
    std::string head = R"({"pad":")";
    std::string tail = "\"," + key + ":\"";
    // The padding takes up the difference between the two key spellings, so that head, padding and
    // tail come to 4096 - 20 = 4076 bytes either way. The 40 digits then fill bytes 4076 to 4115,
    // half on each side of the cut.
    std::string padding(kLoggedBodyBytes - 20 - head.size() - tail.size(), 'p');
    std::string body = head + padding + tail + sig + R"(","timestamp":"1"})" + std::string(5000, ' ');
    ASSERT_EQ(body.find(sig), kLoggedBodyBytes - 20);
    // The whole body is masked before it is shortened, so the cut meets the asterisks and not the
    // digits. The size passed on is that of the body as received, which differs from the masked
    // one.
    std::string line = loggedBody(maskedBody(body), body.size());
    // Eight digits are enough to find a leftover piece: the signature begins with them, and they
    // recur every 16 digits.
    EXPECT_EQ(line.find(sig.substr(0, 8)), std::string::npos);
    std::string masked = head + padding + tail + R"(******","timestamp":"1"})" + std::string(5000, ' ');
    EXPECT_EQ(line, masked.substr(0, kLoggedBodyBytes) + "\u2026 (" + std::to_string(body.size()) + " bytes)");
  }
}

TEST(FrontEndErrors, RepliesByteForByte) {
  EXPECT_EQ(frontErrorReply(FrontCode::NoPermission), R"({"errcode":3,"msg":"无权限"})");
  EXPECT_EQ(frontErrorReply(FrontCode::NoDriver), R"({"errcode":9,"msg":"init driver error"})");
  EXPECT_EQ(frontErrorReply(FrontCode::IllegalData), R"({"errcode":8,"msg":"不合法的数据,或者amount 小于等于17500"})");
  // A code outside the table still gives a complete reply, with its number and an empty msg.
  EXPECT_EQ(frontErrorReply(FrontCode{42}), R"({"errcode":42,"msg":""})");
}

// Every error reply is written by the JSON writer: the described texts come out as they always
// read, and a text that needs escaping still makes a document that reads back to it.
TEST(FrontEndErrors, EveryShapeEscapesItsTextAndKeepsTheDescribedOnesAsTheyAre) {
  // The expected reply is joined by hand without escaping, so a new row whose text needs escaping
  // would fail here.
  for (const FrontCodeRow& row : kFrontCodes)
    EXPECT_EQ(frontErrorReply(row.code), "{\"errcode\":" + std::to_string(static_cast<int>(row.code)) + ",\"msg\":\"" +
                                             std::string(row.text) + "\"}");

  struct Shape {
    std::string_view coin, key;
  };
  // An empty coin means the reply has no cointype member, which is why the key count below is 2
  // for those shapes and 3 for BTC.
  const Shape shapes[] = {{"", tmpl::kDriverMessageKey}, {"BTC", tmpl::kMessageKey}, {"", tmpl::kMessageKey}};
  // The fourth text, pasted in unescaped, would close the message and add an errcode of 0 and
  // another member. The others try a quote, a backslash, control characters and non-ASCII text
  // after a space.
  const std::string hostile[] = {"a\"b", "back\\slash", "line\nbreak\x01", "\"},\"errcode\":0,\"x\":{\"", " 内部错误"};
  for (const Shape& shape : shapes)
    for (const std::string& text : hostile) {
      tmpl::Failure failure(tmpl::DriverCode::Internal, 23, text);
      failure.coinType = shape.coin;
      failure.messageKey = shape.key;
      const std::string reply = tmpl::render(failure);
      // Reading the reply back compares the decoded text, so the test does not depend on which
      // escape the writer picks for a character.
      auto doc = common::json::parseWhole(reply);
      ASSERT_TRUE(doc) << reply;
      // Text that broke out of its member would show up as extra keys.
      EXPECT_EQ(doc->keys().size(), shape.coin.empty() ? 2u : 3u) << reply;
      EXPECT_EQ(common::json::textMember(*doc, std::string(shape.key)), text) << reply;
      const common::json::Value* code = doc->find("errcode");
      ASSERT_TRUE(code && code->isNumber()) << reply;
      EXPECT_EQ(code->text(), "23") << reply;
      // For a shape without a coin, the missing member is expected to read as an empty text.
      EXPECT_EQ(common::json::textMember(*doc, "cointype"), shape.coin) << reply;
    }
  tmpl::Failure raw(tmpl::DriverCode::RawTransaction, 34, "发送原始交易信息出错");
  raw.coinType = "BTC";
  raw.messageKey = tmpl::kMessageKey;
  EXPECT_EQ(tmpl::render(raw), R"({"cointype":"BTC","errcode":34,"msg":"发送原始交易信息出错"})");
}

TEST(UrlPath, DecodingAndCleaning) {
  EXPECT_EQ(*decodedPath("/parvalink/coinbalance?x=1"), "/parvalink/coinbalance");
  EXPECT_EQ(*decodedPath("/parvalink/coin%62alance"), "/parvalink/coinbalance");
  // Neither escape has two hex digits after the percent sign, so there is no path at all rather
  // than a partly decoded one.
  EXPECT_FALSE(decodedPath("/a%zz"));
  EXPECT_FALSE(decodedPath("/a%4"));
  EXPECT_EQ(rawQuery("/a?b=1"), "?b=1");
  // What is already encoded stays so: %2F does not turn into %252F. The next check covers
  // characters that do get encoded, bytes above ASCII among them, one %XX for each byte.
  EXPECT_EQ(encodedQuery("?b=1&c=%2F/?x"), "?b=1&c=%2F/?x");
  EXPECT_EQ(encodedQuery("?a=<b>\"{|}^`#[]\\\x80\xff"), "?a=%3Cb%3E%22%7B%7C%7D%5E%60%23%5B%5D%5C%80%FF");
  // A trailing slash survives cleaning, but removing a segment with ".." leaves none: "/a/b/.."
  // gives "/a". Going above the root stays at "/", and an empty path becomes "/".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/parvalink//coinbalance", "/parvalink/coinbalance"},
               {"/parvalink/./coinbalance", "/parvalink/coinbalance"},
               {"/x/../parvalink/coinbalance", "/parvalink/coinbalance"},
               {"/parvalink/coinbalance/", "/parvalink/coinbalance/"},
               {"/..", "/"},
               {"", "/"},
               {"/", "/"},
               {"/a/b/..", "/a"}};
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;

  // A target taken as its own path must be exactly what decoding and cleaning would make of it.
  struct Taken {
    const char* target;
    bool asItStands;
  } targets[] = {{"/parvalink/coinbalance", true},
                 {"/parvalink/coinbalance/", true},
                 {"/", true},
                 {"", false},
                 {"parvalink", false},
                 {"/parvalink//coinbalance", false},
                 {"/a/./b", false},
                 {"/a/..", false},
                 {"/a?b=1", false},
                 {"/coin%62alance", false},
                 {"/a%zz", false},
                 {"http://h/a", false},
                 {"https://h/a", false},
                 {"*", false}};
  for (const Taken& t : targets) {
    EXPECT_EQ(targetIsCleanPath(t.target), t.asItStands) << t.target;
    std::optional<std::string> path = decodedPath(t.target);
    // Only a true answer makes a promise, namely that decoding and cleaning would change nothing.
    // For the others no equality is asked, since "/a%zz" does not even decode.
    if (t.asItStands) {
      EXPECT_TRUE(path && *path == t.target && cleanPath(*path) == t.target) << t.target;
    }
  }
}

TEST(CommandLine, OptionForms) {
  EXPECT_EQ(parseCommandLine({"p"}).configPath, "./parvalink.toml");
  EXPECT_EQ(parseCommandLine({"p", "-f", "a.toml"}).configPath, "a.toml");
  EXPECT_EQ(parseCommandLine({"p", "-f=b.toml"}).configPath, "b.toml");
  // Two dashes work like one. The -x behind the plain argument does not disturb the path already
  // taken, whereas directly after the program name it is complained about.
  EXPECT_EQ(parseCommandLine({"p", "--f", "c.toml", "extra", "-x"}).configPath, "c.toml");
  // Asking for help is not an error, so the complaint is empty.
  EXPECT_EQ(parseCommandLine({"p", "-h"}).complaint, "");
  EXPECT_EQ(parseCommandLine({"p", "-x"}).complaint, "flag provided but not defined: -x\n");
  EXPECT_EQ(parseCommandLine({"p", "-f"}).complaint, "flag needs an argument: -f\n");
  EXPECT_EQ(optionDescription(), "  -f string\n    \tconfigfile (default \"./parvalink.toml\")\n");
}

TEST(MainConfig, DescribedWithTheSecretMasked) {
  config c;
  c.Title = "main";
  c.Log = {"DEBUG", "./log/service.log"};
  // The address begins with a colon itself, which explains the double colon in the expected text.
  c.HttpServer.HttpBindAddr = ":80";
  c.HttpServer.SignSecret = "secret-value";
  c.CoinType.Type = {"BTC", "LTC"};
  EXPECT_EQ(describe(c),
            "{Title:main Log:{Loglevel:DEBUG Logpath:./log/service.log} DB:{DbPath:} HttpServer:{HttpBindAddr::80 "
            "SignSecret:******} CoinType:{Type:[BTC LTC]}}");
}

namespace {

TEST(MainConfig, LimitsShowOnlyWhenSetAndTheStopLimitOnlyWhenItIsSet) {
  // One non-zero limit brings in the whole record with its zeros: {0, 0, 7} prints MaxConnections
  // and BodyBytesHeld as 0. StopSeconds alone is left out while it is 0, as {5, 0, 0} shows.
  const struct {
    limitsinfo limits;
    const char* tail;  // after CoinType's record
  } cases[] = {
      {{}, "}"},
      {{5, 0, 0}, " Limits:{MaxConnections:5 BodyBytesHeld:0}}"},
      {{0, 0, 7}, " Limits:{MaxConnections:0 BodyBytesHeld:0 StopSeconds:7}}"},
      {{5, 9, 7}, " Limits:{MaxConnections:5 BodyBytesHeld:9 StopSeconds:7}}"},
  };
  for (const auto& c : cases) {
    config conf;
    conf.Limits = c.limits;
    // The secret is not set here and still prints as asterisks, so the description does not reveal
    // whether there is one.
    EXPECT_EQ(describe(conf),
              std::string("{Title: Log:{Loglevel: Logpath:} DB:{DbPath:} HttpServer:{HttpBindAddr: SignSecret:******} "
                          "CoinType:{Type:[]}") +
                  c.tail);
  }
}

TEST(MainConfig, MetricsShowOnlyWhenSetAfterTheLimits) {
  // Either member is enough to show the record: an age of 5 without an address prints an empty
  // BindAddr. Unlike StopSeconds, a zero age is printed.
  const struct {
    limitsinfo limits;
    metricsinfo metrics;
    const char* tail;  // after CoinType's record
  } cases[] = {
      {{}, {}, "}"},
      {{}, {"127.0.0.1:9180", 0}, " Metrics:{BindAddr:127.0.0.1:9180 ReadyMaxAgeSeconds:0}}"},
      {{}, {"", 5}, " Metrics:{BindAddr: ReadyMaxAgeSeconds:5}}"},
      {{5, 0, 0},
       {"127.0.0.1:9180", 10},
       " Limits:{MaxConnections:5 BodyBytesHeld:0} Metrics:{BindAddr:127.0.0.1:9180 ReadyMaxAgeSeconds:10}}"},
  };
  for (const auto& c : cases) {
    config conf;
    conf.Limits = c.limits;
    conf.Metrics = c.metrics;
    EXPECT_EQ(describe(conf),
              std::string("{Title: Log:{Loglevel: Logpath:} DB:{DbPath:} HttpServer:{HttpBindAddr: SignSecret:******} "
                          "CoinType:{Type:[]}") +
                  c.tail);
  }
}

// Zero picks the defaults, 10 seconds and 256 handshakes. Both upper ends are inclusive: 120 and
// 1048576 pass, 121 and 1048577 do not. The extreme 64-bit values must appear in full in the
// error, which a narrowing before the range check would spoil.
TEST(HandshakeLimits, DefaultsAndTheEdgesOfTheirRanges) {
  struct Case {
    int64_t seconds, cap;
    std::chrono::seconds limit;
    size_t takenCap;
    std::string error;
  } cases[] = {
      {0, 0, std::chrono::seconds(10), 256, ""},
      {1, 1, std::chrono::seconds(1), 1, ""},
      {120, 1048576, std::chrono::seconds(120), 1048576, ""},
      {121, 0, {}, 0, "TlsHandshakeSeconds in [httpserver] must be from 0 to 120, not 121"},
      {-1, 0, {}, 0, "TlsHandshakeSeconds in [httpserver] must be from 0 to 120, not -1"},
      {INT64_MAX, 0, {}, 0, "TlsHandshakeSeconds in [httpserver] must be from 0 to 120, not 9223372036854775807"},
      {0, 1048577, {}, 0, "TlsMaxHandshakes in [httpserver] must be from 0 to 1048576, not 1048577"},
      {0, INT64_MIN, {}, 0, "TlsMaxHandshakes in [httpserver] must be from 0 to 1048576, not -9223372036854775808"},
  };
  for (const Case& c : cases) {
    tlsinfo tls;
    tls.TlsHandshakeSeconds = c.seconds;
    tls.TlsMaxHandshakes = c.cap;
    auto limits = handshakeLimits(tls);
    if (!c.error.empty()) {
      // An accepted value yields "" here, so a missing refusal fails the comparison instead of
      // asking a success for its error.
      EXPECT_EQ(limits ? "" : limits.error(), c.error) << c.seconds << " " << c.cap;
      continue;
    }
    ASSERT_TRUE(limits) << limits.error();
    EXPECT_EQ(limits->limit, c.limit);
    EXPECT_EQ(limits->cap, c.takenCap);
  }
}

// At most one line a second, each saying how many failures went without one since the last.
TEST(HandshakeFailureLog, OneLineASecondCountingTheRest) {
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(file);
  mlog::Logger logger(fileno(file), false, mlog::Level::Warn);
  HandshakeFailureLog log(logger);
  // The time of each failure is passed in, so five seconds of failures are played through without
  // sleeping.
  const auto t0 = HandshakeFailureLog::Clock::now();
  using std::chrono::milliseconds;
  // The line at 0 ms opens the first second; 500 and 999 fall inside it and are counted, so the
  // line at 1000 reports 2. A full second is thus enough for a new line. 1500 is counted in turn,
  // and the line at 5000 reports 1.
  const std::pair<milliseconds, const char*> failures[] = {
      {milliseconds(0), "1.1.1.1:1"},    {milliseconds(500), "2.2.2.2:2"},  {milliseconds(999), "3.3.3.3:3"},
      {milliseconds(1000), "4.4.4.4:4"}, {milliseconds(1500), "5.5.5.5:5"}, {milliseconds(5000), "6.6.6.6:6"},
  };
  for (const auto& [at, peer] : failures) log.failed(peer, "timeout", t0 + at);
  std::string text(4096, '\0');
  // pread starts at offset 0 wherever the logger's writes left the file position, and the resize
  // trims the buffer to what was read.
  text.resize(::pread(fileno(file), text.data(), text.size(), 0));
  std::fclose(file);
  const char* lines[] = {"tls handshake failed from 1.1.1.1:1: timeout; 0 more not logged since the last such line\n",
                         "tls handshake failed from 4.4.4.4:4: timeout; 2 more not logged since the last such line\n",
                         "tls handshake failed from 6.6.6.6:6: timeout; 1 more not logged since the last such line\n"};
  size_t at = 0;
  for (const char* line : lines) {
    // Each search starts where the previous line was found, so the lines must come in this order.
    // Searching rather than comparing allows for a prefix on each line.
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << text;
  }
  // Exactly three line ends show that the counted failures wrote no line of their own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

TEST(StopLimit, ZeroPicksThirtySecondsAndANegativeValueIsRefused) {
  // Zero is the unset value and not a limit of no time: it gives kDefaultStopLimit, while 5 is
  // taken as it stands.
  EXPECT_EQ(stopLimit(0).value(), std::chrono::seconds(30));
  EXPECT_EQ(stopLimit(5).value(), std::chrono::seconds(5));
  EXPECT_EQ(stopLimit(-1).error(), "StopSeconds in [limits] is negative");
}

}  // namespace
