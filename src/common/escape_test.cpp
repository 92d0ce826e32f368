// The escaper under each format's rules, through the functions that write the formats: every
// byte alone, then UTF-8 well formed and not, quotes and backslashes, and runs long enough for the
// eight-byte scan.
#include "common/escape.h"

#include <cstdio>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/format.h"
#include "common/json.h"

namespace common {
namespace {

std::string writeQuoted(std::string_view s) { return quote(s); }

std::string writeJson(std::string_view s) {
  std::string out;
  json::appendQuoted(out, s);
  return out;
}

std::string writeLogLine(std::string_view s) {
  std::string scratch;
  return std::string(escapedLine(std::string(s) + "\n", scratch));
}

// metrics::appendLabelValue and the HELP line are these calls.
std::string writeLabelValue(std::string_view s) {
  std::string out;
  escape::append<escape::kPrometheusLabelValue>(out, s);
  return out;
}

std::string writeHelp(std::string_view s) {
  std::string out;
  escape::append<escape::kPrometheusHelp>(out, s);
  return out;
}

struct Format {
  const char* name;
  std::string (*write)(std::string_view);
  std::string open, close;  // what the writer puts around the text
  // What one byte alone is written as: its named escape, else the numeric one where `numeric`
  // holds, else the byte itself.
  std::map<unsigned char, std::string> named;
  bool (*numeric)(unsigned char);
  const char* numericPrefix;
};

const Format kFormats[] = {
    {"%q",
     writeQuoted,
     "\"",
     "\"",
     {{'"', R"(\")"},
      {'\\', R"(\\)"},
      {'\a', R"(\a)"},
      {'\b', R"(\b)"},
      {'\f', R"(\f)"},
      {'\n', R"(\n)"},
      {'\r', R"(\r)"},
      {'\t', R"(\t)"},
      {'\v', R"(\v)"}},
     [](unsigned char c) { return c < 0x20 || c >= 0x7f; },
     "\\x"},
    {"json",
     writeJson,
     "\"",
     "\"",
     {{'"', R"(\")"}, {'\\', R"(\\)"}, {'\n', R"(\n)"}, {'\r', R"(\r)"}, {'\t', R"(\t)"}},
     [](unsigned char c) { return c < 0x20; },
     "\\u00"},
    {"log",
     writeLogLine,
     "",
     "\n",
     {{'\n', R"(\n)"}, {'\r', R"(\r)"}, {'\t', R"(\t)"}},
     [](unsigned char c) { return c < 0x20 || c >= 0x7f; },
     "\\x"},
    {"label",
     writeLabelValue,
     "",
     "",
     {{'\\', R"(\\)"}, {'"', R"(\")"}, {'\n', R"(\n)"}},
     [](unsigned char) { return false; },
     ""},
    {"help", writeHelp, "", "", {{'\\', R"(\\)"}, {'\n', R"(\n)"}}, [](unsigned char) { return false; }, ""},
};

TEST(Escape, EveryByteAloneInEveryFormat) {
  for (const Format& f : kFormats) {
    for (unsigned b = 0; b < 256; ++b) {
      const auto c = static_cast<unsigned char>(b);
      std::string expected;
      if (auto it = f.named.find(c); it != f.named.end()) {
        expected = it->second;
      } else if (f.numeric(c)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        expected = f.numericPrefix + std::string(hex);
      } else {
        expected = std::string(1, static_cast<char>(c));
      }
      EXPECT_EQ(f.write(std::string(1, static_cast<char>(c))), f.open + expected + f.close) << f.name << " byte " << b;
    }
  }
}

TEST(Escape, Utf8QuotesAndBackslashesInEveryFormat) {
  // One column a format, in kFormats' order, without what the writer puts around the text.
  struct Case {
    std::string in;
    std::string out[5];
  } cases[] = {
      {"币 😀", {"币 😀", "币 😀", "币 😀", "币 😀", "币 😀"}},
      // NEL and the line separator are valid UTF-8 that only the log line escapes.
      {"\xc2\x85|\xe2\x80\xa8",
       {"\xc2\x85|\xe2\x80\xa8", "\xc2\x85|\xe2\x80\xa8", R"(\u0085|\u2028)", "\xc2\x85|\xe2\x80\xa8",
        "\xc2\x85|\xe2\x80\xa8"}},
      // An overlong form, a surrogate, above U+10FFFF, a cut sequence, a stray continuation byte.
      {"\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xe5\xb8|\x80",
       {R"(\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xe5\xb8|\x80)",
        "\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xe5\xb8|\x80",
        R"(\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xe5\xb8|\x80)",
        "\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xe5\xb8|\x80",
        "\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xe5\xb8|\x80"}},
      // A cut character before a whole one: the bad lead alone is a byte, the next one passes.
      {"\xe5\xe5\xb8\x81",
       {R"(\xe5)"
        "\xe5\xb8\x81",
        "\xe5\xe5\xb8\x81",
        R"(\xe5)"
        "\xe5\xb8\x81",
        "\xe5\xe5\xb8\x81", "\xe5\xe5\xb8\x81"}},
      {R"({"a\"b":"c\\d"})",
       {R"({\"a\\\"b\":\"c\\\\d\"})", R"({\"a\\\"b\":\"c\\\\d\"})", R"({"a\"b":"c\\d"})", R"({\"a\\\"b\":\"c\\\\d\"})",
        R"({"a\\"b":"c\\\\d"})"}},
      // Past eight plain bytes: a control, DEL, a character and a break after them, and the end.
      {"0123456789\x01"
       "abcdefgh\x7f"
       "abcdefgh币abcdefgh\xe2\x80\xa9",
       {R"(0123456789\x01abcdefgh\x7fabcdefgh)"
        "币abcdefgh\xe2\x80\xa9",
        R"(0123456789\u0001abcdefgh)"
        "\x7f"
        "abcdefgh币abcdefgh\xe2\x80\xa9",
        R"(0123456789\x01abcdefgh\x7fabcdefgh)"
        "币"
        R"(abcdefgh\u2029)",
        "0123456789\x01"
        "abcdefgh\x7f"
        "abcdefgh币abcdefgh\xe2\x80\xa9",
        "0123456789\x01"
        "abcdefgh\x7f"
        "abcdefgh币abcdefgh\xe2\x80\xa9"}},
      {"", {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    for (size_t k = 0; k < std::size(kFormats); ++k) {
      const Format& f = kFormats[k];
      EXPECT_EQ(f.write(c.in), f.open + c.out[k] + f.close) << f.name << " on " << c.in;
    }
  }
}

}  // namespace
}  // namespace common
