// The main file's settings as start-up meets them: every integer within its range (and the
// arithmetic at its ends), the request-signing secret, and the files that hold secrets.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "config/config.h"
#include "sends/send_ledger.h"
#include "signing/hmac_auth.h"
#include "signing/request_mac.h"
#include "signing/secret_policy.h"
#include "support/run_awaitable.h"

namespace service {
namespace {

// Sixteen bytes, the shortest length that passes without AllowShortSignSecret. The policy cases
// below drop its last byte to get the longest secret that is still too short.
const std::string kSecret = "0123456789abcdef";
// Ends inside [httpserver] with a line break, so a test may append either another key of that
// table or a new table header.
const std::string kHttp = "[httpserver]\nSignSecret = \"" + kSecret + "\"\n";

// The process id keeps test programs running side by side apart. Within one process the same name
// gives the same path, so a later write replaces the earlier file.
std::string scratch(const std::string& name) {
  return testing::TempDir() + "/settings-" + std::to_string(::getpid()) + "-" + name;
}

// Writes `text` as a main file and loads it.
common::Result<config> loadText(const std::string& text) {
  const std::string path = scratch("main.toml");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // loadConfig opens the path.
  std::ofstream(path, std::ios::trunc) << text;
  return loadConfig(path);
}

// Makes a file with exactly the permission bits of `mode`. They are set by chmod after the write
// because the process's umask trims the mode of a newly created file: under umask 022 a file asked
// for as 0666 would come out 0644, and the "writable by others" cases would test nothing.
std::string writeFile(const std::string& name, const std::string& content, mode_t mode) {
  const std::string path = scratch(name);
  std::filesystem::remove(path);
  std::ofstream(path) << content;
  ::chmod(path.c_str(), mode);
  return path;
}

// Loads a small main file for each setting and value. The ranges are written out as numbers
// instead of taken from the header's constants, so that changing a constant there fails here until
// both agree.
TEST(SettingRanges, EveryIntegerOfTheMainFileAtAndPastTheEndsOfItsRange) {
  struct Bounds {
    std::string table, key;
    common::IntRange range;
    // Fetches the decoded field, so that an accepted value is also shown to have landed in its own
    // setting and not in a neighbour's.
    std::function<int64_t(const config&)> read;
    std::string extra;  // what the table needs beside the key
  };
  // Appended after the key under test: [[auth.keys]] opens a table of its own, and a WindowSeconds
  // written below it would belong to that key entry instead of [auth].
  const std::string keyed = "[[auth.keys]]\nId = \"k\"\nSecret = \"secret-0123456789abcdef\"\n";
  const Bounds bounds[] = {
      {"limits", "MaxConnections", {0, 1 << 20}, [](const config& c) { return c.Limits.MaxConnections; }, ""},
      {"limits", "BodyBytesHeld", {0, int64_t{64} << 30}, [](const config& c) { return c.Limits.BodyBytesHeld; }, ""},
      {"limits", "StopSeconds", {0, 315360000}, [](const config& c) { return c.Limits.StopSeconds; }, ""},
      {"sends", "KeepDays", {0, 3650}, [](const config& c) { return c.Sends.KeepDays; }, ""},
      {"sends", "MaxOutputs", {0, 10000}, [](const config& c) { return c.Sends.MaxOutputs; }, ""},
      {"sends", "MaxFeeRate", {0, 1000000}, [](const config& c) { return c.Sends.MaxFeeRate; }, ""},
      {"auth", "WindowSeconds", {1, 315360000}, [](const config& c) { return c.Auth.WindowSeconds; }, keyed},
      {"auth", "MaxNonces", {1, 100000000}, [](const config& c) { return c.Auth.MaxNonces; }, keyed},
      {"metrics",
       "ReadyMaxAgeSeconds",
       {0, 315360000},
       [](const config& c) { return c.Metrics.ReadyMaxAgeSeconds; },
       ""},
  };
  for (const Bounds& b : bounds) {
    const common::IntRange r = b.range;
    // Both ends, one step outside each, and the extremes of the type, which would expose a check
    // that wraps. The one-step sums cannot overflow, since the largest range ends at 68719476736.
    // Where the range starts at 1, the first value is 0, so 0 is refused there and does not pick a
    // default.
    for (int64_t value : {r.least - 1, r.least, r.most, r.most + 1, INT64_MAX, INT64_MIN, int64_t{-1}}) {
      const std::string text = kHttp + "[" + b.table + "]\n" + b.key + " = " + std::to_string(value) + "\n" + b.extra;
      auto loaded = loadText(text);
      if (value >= r.least && value <= r.most) {
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a value.
        ASSERT_TRUE(loaded) << text << loaded.error();
        EXPECT_EQ(b.read(*loaded), value) << text;
      } else {
        ASSERT_FALSE(loaded) << text;
        // For MaxConnections = 1048577 this reads "MaxConnections in [limits] must be from 0 to
        // 1048576, not 1048577". The refused number is repeated as written, also for the 64-bit
        // extremes.
        EXPECT_EQ(loaded.error(), b.key + " in [" + b.table + "] must be from " + std::to_string(r.least) + " to " +
                                      std::to_string(r.most) + ", not " + std::to_string(value))
            << text;
      }
    }
  }
}

// At the longest KeepDays a record written now survives the purge: the cut-off does not wrap
// around into the future (as it did with a KeepDays near 2^63, forgetting every done id).
TEST(SettingRanges, TheLongestKeepDaysKeepsTodaysRecords) {
  const std::string dir = scratch("ledger");
  // A ledger left in this directory would already know "id-1", and the claim below would not get
  // the verdict of a new id.
  std::filesystem::remove_all(dir);
  sends::SendLedger ledger;
  ASSERT_TRUE(ledger.open(dir, kKeepDaysRange.most));
  const sends::SendIntent intent{"LTC", "addr", "1"};
  const int64_t now = 1767225600;
  using testsupport::runAwaitable;
  // The first claim of an id must answer Send; markDone then completes the same id with the same
  // intent, which gives the purge a done record dated `now`.
  ASSERT_EQ(runAwaitable(ledger.claim("id-1", intent, now)).value().verdict, sends::Verdict::Send);
  ASSERT_TRUE(runAwaitable(ledger.markDone("id-1", intent, "{}", now)));
  // The longest time is 3650 days, or 315360000 seconds, so the cut-off lies that far before `now`
  // and the fresh record stays.
  EXPECT_EQ(runAwaitable(ledger.purge(now)).value(), 0u);
  // One second past the keep time the same record goes. Without this check, a purge that removes
  // nothing at all would also pass the line above.
  EXPECT_EQ(runAwaitable(ledger.purge(now + kKeepDaysRange.most * 86400 + 1)).value(), 1u);
  // Closed before its directory is removed, so the ledger's files are not deleted while it has
  // them open.
  ledger.close();
  std::filesystem::remove_all(dir);
}

// At the widest window a nonce is still remembered: a copy of the request is refused as a replay
// (with a window near 2^63 the expiry wrapped and copies were served).
TEST(SettingRanges, TheWidestWindowStillRefusesAReplay) {
  // The record is filled by hand, so the range check of loadConfig plays no part: what is tested
  // is HmacAuth's own arithmetic at the widest window.
  authinfo a;
  a.present = true;
  a.Mode = "hmac";
  a.WindowSeconds = kWindowSecondsRange.most;
  a.MaxNonces = 10;
  a.Keys.push_back(authkey{"k", "secret-0123456789abcdef", "", {}, {}});
  HmacAuth auth(a);
  AuthHeaders h;
  h.method = "POST";
  h.keyId = "k";
  h.timestamp = "1767225600";
  h.nonce = "nonce-aaaaaaaaaaaa";
  // Signed over the same method, path, timestamp, nonce and body that check is given below; a
  // difference in one of them would fail the signature before the nonce mattered. The timestamp
  // and nonce are dereferenced here, so they must be set first.
  h.signature = auth::requestMac("secret-0123456789abcdef", "POST", "/p", *h.timestamp, *h.nonce, "{}");
  EXPECT_EQ(auth.check(h, "/p", "{}", "LTC", 1767225600).refusal, HmacAuth::Refusal::None);
  // The identical request one second later is still well inside the window, so the remembered
  // nonce is the reason for the refusal, not an old timestamp.
  EXPECT_EQ(auth.check(h, "/p", "{}", "LTC", 1767225601).refusal, HmacAuth::Refusal::Replayed);
}

// Runs checkSignSecret over a table of secrets. The rows on either side of the limit show the
// length rule: fifteen bytes are refused without the flag and warned about with it, sixteen pass
// silently. Rows with an embedded NUL give their length explicitly, because a plain literal would
// end at the NUL.
TEST(SignSecretPolicy, RefusedUnusableOrShortUnlessAllowedWarned) {
  const std::string source = "SignSecret in [httpserver]";
  const std::string nbsp = "\xc2\xa0";
  struct Case {
    std::string secret;
    // Lifts the length rule alone: the blank, control-character and placeholder rows that set it
    // are refused all the same.
    bool allowShort;
    // Looked for as a part of the error text, so a row may give just the words that tell its
    // reason.
    std::string refusal;  // empty: starts
    // Read only for rows that start; a refused row leaves the loop before it is compared.
    bool warned;
  } cases[] = {
      {"", false, "SignSecret in [httpserver] is empty: refusing to start without a request-signing secret", false},
      {" \t\r\n ", true,
       "SignSecret in [httpserver] is only blanks: refusing to start without a request-signing secret", false},
      {std::string(40, ' '), false, "SignSecret in [httpserver] is only blanks", false},
      {nbsp + nbsp, true, "SignSecret in [httpserver] is only blanks", false},
      {"\xe2\x80\x83\xe3\x80\x80\xef\xbb\xbf" + std::string(16, ' '), false, "is only blanks",
       false},  // em space, ideographic space, BOM
      {std::string(1, '\0'), true, "SignSecret in [httpserver] holds a control character", false},
      {std::string("0123456789\0abcdef", 17), false, "holds a control character", false},
      {"0123456789abcdef\x7f", false, "holds a control character", false},
      {"0123456789\nabcdef", false, "holds a control character", false},
      {"0123456789abcdef\xc2\x85", false, "holds a control character", false},  // C1 NEXT LINE
      {"change-me-16chars", false, "SignSecret in [httpserver] is a placeholder from the samples or docs", false},
      {"example-secret-do-not-use", true, "is a placeholder", false},
      {"s", false, "SignSecret in [httpserver] is shorter than 16 bytes: refusing to start", false},
      {"0123456789abcde", false, "is shorter than 16 bytes", false},
      {"s", true, "", true},
      {"0123456789abcde", true, "", true},
      {kSecret, false, "", false},
      {"  " + kSecret + "  ", false, "", false},
      {"sécret-ünïcode-ok", false, "", false},
      {"\xff\xfe" + kSecret, false, "", false},  // bytes that are no UTF-8 are neither blank nor control
  };
  for (const Case& c : cases) {
    auto checked = checkSignSecret(source, c.secret, c.allowShort);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(checked) << c.secret;
      EXPECT_NE(checked.error().find(c.refusal), std::string::npos) << checked.error();
      // A refusal must not repeat the secret. Very short ones are left out because they can occur
      // in the message by chance: "s" is in "is shorter", and an empty string is found in any
      // text.
      if (c.secret.size() > 4) {
        EXPECT_EQ(checked.error().find(c.secret), std::string::npos) << checked.error();
      }
      continue;
    }
    ASSERT_TRUE(checked) << c.secret << ": " << checked.error();
    // Success carries an optional warning: empty for a good secret, filled for a short one that
    // was allowed. Hence the double dereference below, first the result and then the optional.
    EXPECT_EQ(checked->has_value(), c.warned) << c.secret;
    if (c.warned) {
      EXPECT_EQ(**checked,
                "SignSecret in [httpserver] is shorter than 16 bytes: anyone who can try signatures may guess it");
    }
  }
}

TEST(SignSecretFile, ReadWithoutItsLineBreakExclusiveOfSignSecretAndIgnoredInHmacMode) {
  // Mode 0640 gives other users nothing, which is why no warning is expected below.
  const std::string file = writeFile("sign", kSecret + "\n", 0640);
  auto loaded = loadText("[httpserver]\nSignSecretFile = \"" + file + "\"\n");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->HttpServer.SignSecret, kSecret);
  EXPECT_EQ(signSecretSource(loaded->HttpServer), "SignSecretFile in [httpserver]");
  EXPECT_TRUE(loaded->Warnings.empty());
  // The match runs on to the closing brace and CoinType, so it also shows that nothing else is
  // printed after the path.
  EXPECT_NE(describe(*loaded).find(" SignSecret:****** SignSecretFile:" + file + "} CoinType:"), std::string::npos)
      << describe(*loaded);
  // The package's sample keeps an empty SignSecret beside the file: that is not a second secret.
  EXPECT_TRUE(loadText("[httpserver]\nSignSecret = \"\"\nSignSecretFile = \"" + file + "\"\n"));

  // kHttp already sets SignSecret, and the appended line falls in the same table, so both keys are
  // filled.
  auto both = loadText(kHttp + "SignSecretFile = \"" + file + "\"\n");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "SignSecret and SignSecretFile in [httpserver] are both set: give one of the two");
  auto missing = loadText("[httpserver]\nSignSecretFile = \"/nonexistent/sign\"\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "SignSecretFile in [httpserver]: open /nonexistent/sign: No such file or directory");

  // In "hmac" mode neither key is looked at: none needed, a missing file is no error.
  const std::string hmac = "[auth]\nMode = \"hmac\"\n[[auth.keys]]\nId = \"k\"\nSecret = \"secret-0123456789abcdef\"\n";
  auto none = loadText(hmac);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(usesSignSecret(*none));
  EXPECT_TRUE(loadText("[httpserver]\nSignSecretFile = \"/nonexistent/sign\"\n" + hmac));
  for (const char* mode : {"legacy", "both"}) {
    // Keeps only the [[auth.keys]] entry of `hmac` and puts it under an [auth] header with another
    // mode. No SignSecret is given, yet the file loads: an absent secret is not loadConfig's to
    // refuse.
    auto other = loadText(std::string("[auth]\nMode = \"") + mode + "\"\n" + hmac.substr(hmac.find("[[")));
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(usesSignSecret(*other)) << mode;
  }
  EXPECT_TRUE(usesSignSecret(loadText("").value()));
  std::string line = describe(loadText(kHttp).value());
  // "SignSecret:******" is 10 + 1 + 6 = 17 characters, so the text goes in right after the mask.
  // Building the expected line from the plain one shows that the flag changes nothing else in it.
  line.insert(line.find("SignSecret:******") + 17, " AllowShortSignSecret:true");
  EXPECT_EQ(describe(loadText(kHttp + "AllowShortSignSecret = true\n").value()), line);
}

// Every file a secret is read from: writable by others refuses, readable by them warns.
TEST(SecretFiles, OthersMayNotWriteAndAreWarnedWhenTheyMayRead) {
  struct Case {
    std::string setting;
    std::function<std::string(const std::string& path)> toml;
  } cases[] = {
      {"SignSecretFile in [httpserver]",
       [](const std::string& p) { return "[httpserver]\nSignSecretFile = \"" + p + "\"\n"; }},
      {"SecretFile of key \"k\" in [auth]",
       [](const std::string& p) { return kHttp + "[[auth.keys]]\nId = \"k\"\nSecretFile = \"" + p + "\"\n"; }},
      {"TlsKeyFile in [httpserver]", [](const std::string& p) { return kHttp + "TlsKeyFile = \"" + p + "\"\n"; }},
  };
  for (const Case& c : cases) {
    // The last octal digit decides: its 2 bit (write) refuses, its 4 bit (read) warns. 0666 has
    // both and is refused, so writing outranks reading; group access, as in 0640, does neither.
    for (auto [mode, refused, warned] : {std::tuple{0600, false, false},
                                         {0640, false, false},
                                         {0644, false, true},
                                         {0604, false, true},
                                         {0662, true, false},
                                         {0666, true, false}}) {
      // The same text stands in for a TLS key too, and without a certificate beside it. Loading
      // accepts that, since the pairing of the TLS keys is checked by checkTlsKeys.
      const std::string path = writeFile("secret-file", "secret-0123456789abcdef\n", static_cast<mode_t>(mode));
      auto loaded = loadText(c.toml(path));
      const std::string named = c.setting + ": " + path;
      if (refused) {
        ASSERT_FALSE(loaded) << c.setting << " " << std::oct << mode;
        EXPECT_EQ(loaded.error(),
                  named + " is writable by other users: refusing to start (chmod o-w, and replace the secret)");
        continue;
      }
      ASSERT_TRUE(loaded) << c.setting << " " << std::oct << mode << ": " << loaded.error();
      if (warned) {
        // Compared as a whole list, so a second or repeated warning would fail as well.
        EXPECT_EQ(loaded->Warnings, std::vector<std::string>{named + " is readable by other users: anyone on this "
                                                                     "machine may read the secret (chmod o-r)"});
      } else {
        // front() on an empty list would be undefined, but it is evaluated only when the
        // expectation fails, and then there is an element.
        EXPECT_TRUE(loaded->Warnings.empty()) << loaded->Warnings.front();
      }
    }
  }
}

TEST(PlaceholderSecrets, EveryOneIsRefusedAsASigningAndAKeyedSecret) {
  for (std::string_view placeholder : placeholderSecrets()) {
    const std::string p(placeholder);
    // Short secrets are allowed here so that a placeholder under 16 bytes is refused for what it
    // is, not for its length.
    auto sign = checkSignSecret("SignSecret in [httpserver]", p, true);
    ASSERT_FALSE(sign) << p;
    EXPECT_EQ(sign.error().find(p), std::string::npos) << sign.error();
    // A keyed secret is judged while the file loads, so the refusal comes from loadConfig and not
    // from a separate check as above.
    auto keyed = loadText(kHttp + "[[auth.keys]]\nId = \"k\"\nSecret = \"" + p + "\"\n");
    ASSERT_FALSE(keyed) << p;
    EXPECT_EQ(keyed.error().find(p), std::string::npos) << keyed.error();
  }
  auto blankKey = loadText(kHttp + "[[auth.keys]]\nId = \"k\"\nSecret = \"" + std::string(20, ' ') + "\"\n");
  ASSERT_FALSE(blankKey);
  EXPECT_EQ(blankKey.error(), "key \"k\" in [auth]: the secret is only blanks");
}

}  // namespace
}  // namespace service
