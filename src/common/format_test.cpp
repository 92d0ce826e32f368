/*
 * Checks the texts that textf and escapedLine produce, byte for byte. Most cases go through textf,
 * so argument conversion, verb choice and rendering are tested together. The escapedLine cases
 * also compare pointers, to tell a returned line from a copy.
 */
#include "common/format.h"

#include <gtest/gtest.h>

using common::textf;

TEST(Format, Verbs) {
  EXPECT_EQ(textf("{\"errcode\":%v,\"msg\":\"%v\"}", 3, "无权限"), "{\"errcode\":3,\"msg\":\"无权限\"}");
  // The largest uint64_t would show as -1 if it passed through a signed type.
  EXPECT_EQ(textf("%s|%d|%v", std::string("t"), uint64_t{18446744073709551615u}, int64_t{-7}),
            "t|18446744073709551615|-7");
  EXPECT_EQ(textf("%v %v", true, false), "true false");
  EXPECT_EQ(textf("100%%"), "100%");
  EXPECT_EQ(textf("%+v", "{Title:x}"), "{Title:x}");
}

TEST(Format, DoublesInNaturalForm) {
  // 123456 and 1e6 stand on either side of the upper switch to exponent form, 0.0001 and 1e-5 on
  // either side of the lower one.
  struct Case {
    double in;
    const char* out;
  } cases[] = {{0.3, "0.3"},       {1e-5, "1e-05"},           {1e6, "1e+06"}, {123456, "123456"},
               {0.0001, "0.0001"}, {1234567, "1.234567e+06"}, {0, "0"},       {-2.5, "-2.5"},
               {1e21, "1e+21"},    {1e-100, "1e-100"}};
  for (const auto& c : cases) EXPECT_EQ(textf("%v", c.in), c.out);
}

TEST(Format, QuoteEscapes) {
  EXPECT_EQ(textf("unknown driver %q", "btc"), "unknown driver \"btc\"");
  EXPECT_EQ(textf("%q", ""), "\"\"");
  EXPECT_EQ(textf("%q", "a\"b\\c\n\x01\x7f"), R"("a\"b\\c\n\x01\x7f")");
  EXPECT_EQ(textf("%q", "币"), "\"币\"");
  EXPECT_EQ(textf("%q", std::string("\xff")), R"("\xff")");
  // Only valid UTF-8 passes: an overlong form, a surrogate and a cut sequence are bytes.
  EXPECT_EQ(textf("%q", "\xc0\xaf|\xed\xa0\x80|\xe5\xb8"), R"("\xc0\xaf|\xed\xa0\x80|\xe5\xb8")");
}

TEST(Format, APlainLineIsWrittenAsItIs) {
  // The common case costs a scan: the line itself comes back, not a copy.
  for (std::string_view line : {"2026/01/01 00:00:00 [DEBUG] x.cpp:1 resp write:{\"msg\":\"无权限\"}\n", "\n"}) {
    std::string scratch;
    std::string_view out = common::escapedLine(line, scratch);
    // Equal text would not prove that nothing was copied; the same address does.
    EXPECT_EQ(out.data(), line.data()) << line;
    EXPECT_EQ(out.size(), line.size()) << line;
  }
  std::string scratch;
  // Empty input has no line feed to keep, so the result is built in scratch.
  EXPECT_EQ(common::escapedLine("", scratch), "\n");
}

TEST(Format, MissingExtraAndMismatchedArguments) {
  EXPECT_EQ(textf("a %v b %s"), "a %!v(MISSING) b %!s(MISSING)");
  // The format uses no argument, so both are left over and listed in order.
  EXPECT_EQ(textf("x", 1, "y"), "x%!(EXTRA int=1, string=y)");
  EXPECT_EQ(textf("%d", "abc"), "%!d(string=abc)");
  EXPECT_EQ(textf("50%"), "50%!(NOVERB)");
}
