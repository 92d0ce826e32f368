#include "common/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/request_body.h"

using common::json::Value;

TEST(JsonNumbers, ShortestTextPlainBetweenOneMillionthAndTenToThe21) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {12.5, "12.5"},
      {1e-8, "1e-8"},
      {0.000001, "0.000001"},
      {0.0000009, "9e-7"},
      {-0.25, "-0.25"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789.0, "123456789"},
      {1.5e300, "1.5e+300"},
      {-1e-8, "-1e-8"},
  };
  for (const auto& c : cases) {
    auto t = common::json::numberText(c.in);
    ASSERT_TRUE(t) << c.out;
    EXPECT_EQ(*t, c.out);
  }
}

TEST(JsonWriter, CompactSortedKeysEmptyListAndEscapes) {
  Value v = Value::object();
  v.set("unconfirmed", 0.0);
  v.set("errcode", 0);
  v.set("confirmedbalance", 1e-8);
  v.set("exact", 0);
  v.set("list", Value::array());
  v.set("Amount", "a\"b\\c\n\x01");
  auto out = common::json::write(v);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            R"({"Amount":"a\"b\\c\n\u0001","confirmedbalance":1e-8,"errcode":0,"exact":0,"list":[],"unconfirmed":0})");
}

TEST(JsonWriter, NonFiniteNumberFailsTheWrite) {
  Value v = Value::array();
  v.push(std::numeric_limits<double>::infinity());
  auto out = common::json::write(v);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "json: unsupported value: +Inf");
  EXPECT_EQ(common::json::write(Value(std::nan(""))).error(), "json: unsupported value: NaN");
}

TEST(JsonReader, FirstValueOnlyNumbersKeepTheirText) {
  auto v = common::json::parse(R"({"a":1.50,"b":[1e2,-0]} trailing garbage {)");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("a")->text(), "1.50");
  EXPECT_EQ(v->find("b")->items()[0].text(), "1e2");
  EXPECT_EQ(v->find("b")->items()[1].text(), "-0");
  EXPECT_FALSE(common::json::parseWhole(R"({"a":1} x)"));
  EXPECT_TRUE(common::json::parseWhole("{\"a\":1}\n"));
}

TEST(JsonReader, Failures) {
  for (const char* bad : {"", "   ", "{", "{\"a\":}", "nul", "[1,]"}) EXPECT_FALSE(common::json::parse(bad)) << bad;
  std::string deep(5000, '[');
  auto r = common::json::parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "json: exceeded max depth");
}

TEST(JsonReader, DuplicateKeyLastWins) {
  auto v = common::json::parse(R"({"k":"first","k":"second"})");
  EXPECT_EQ(common::json::textMember(*v, "k"), "second");
}

// The thread's reader keeps its room between reads: what a failed read left open must not reach
// the next document.
TEST(JsonReader, AReadAfterAFailedOneIsWholeAndAlone) {
  struct Case {
    std::string failing;
    const char* next;
  } cases[] = {
      {R"({"a":{"b":[1,{"c")", R"({"x":[1,2],"y":{"z":null}})"},
      {std::string(5000, '['), "[[1],{}]"},
      {R"(["open",{"k":)", R"("text")"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(common::json::parse(c.failing)) << c.failing.substr(0, 20);
    auto v = common::json::parse(c.next);
    ASSERT_TRUE(v) << c.next;
    EXPECT_EQ(*common::json::write(*v), c.next);
  }
}

// A member's key travels with it inside its object only: pushed into a list it is an element,
// set under another key it takes that one.
TEST(JsonValue, KeysBelongToTheObjectHoldingTheMember) {
  auto doc = common::json::parse(R"({"b":{"k":1},"a":[{"k":2}]})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->keys().size(), 2u);
  EXPECT_EQ(doc->keys()[1], "a");
  EXPECT_TRUE(doc->find("a")->keys().empty());
  Value list = Value::array();
  list.push(*doc->find("b"));
  Value renamed = Value::object();
  renamed.set("other", *doc->find("b"));
  EXPECT_TRUE(list.keys().empty());
  EXPECT_EQ(*common::json::write(list), R"([{"k":1}])");
  EXPECT_EQ(*common::json::write(renamed), R"({"other":{"k":1}})");
  EXPECT_EQ(renamed.find("b"), nullptr);
}

TEST(RequestBody, LenientTextAndUnsignedAccessors) {
  auto doc = common::json::parse(R"({"t":"x","n":5,"s":"12","neg":-1,"frac":1.5,"exp":1e2,"big":18446744073709551616,
      "max":18446744073709551615,"nul":null})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(common::json::textMember(*doc, "t"), "x");
  EXPECT_EQ(common::json::textMember(*doc, "n"), "");
  EXPECT_EQ(common::json::textMember(*doc, "missing"), "");
  EXPECT_EQ(common::json::unsignedMember(*doc, "n"), 5u);
  for (const char* zero : {"s", "neg", "frac", "exp", "big", "nul", "missing", "t"})
    EXPECT_EQ(common::json::unsignedMember(*doc, zero), 0u) << zero;
  EXPECT_EQ(common::json::unsignedMember(*doc, "max"), 18446744073709551615u);
  auto arr = common::json::parse(R"(["t"])");
  EXPECT_EQ(common::json::textMember(*arr, "t"), "");
}

TEST(RequestBody, TextListRules) {
  auto doc = common::json::parse(R"({"ok":["a",null,"b"],"empty":[],"mixed":["x",5],"text":"x"})");
  EXPECT_EQ(*common::json::textListMember(*doc, "ok"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(common::json::textListMember(*doc, "empty")->empty());
  EXPECT_FALSE(common::json::textListMember(*doc, "mixed"));
  EXPECT_FALSE(common::json::textListMember(*doc, "text"));
  EXPECT_FALSE(common::json::textListMember(*doc, "missing"));
}

#include "common/format.h"
#include "common/parse_float.h"

TEST(ParseFloat, DecimalTextsAndWords) {
  struct Case {
    const char* in;
    double out;
  } ok[] = {{"0.5", 0.5}, {"-1", -1}, {"+2.5e3", 2500}, {".5", 0.5}, {"5.", 5}, {"1e-400", 0}, {"0", 0}};
  for (const auto& c : ok) EXPECT_EQ(*common::parseFloat(c.in), c.out) << c.in;
  EXPECT_TRUE(std::isinf(*common::parseFloat("inf")));
  EXPECT_TRUE(std::isinf(*common::parseFloat("-Infinity")));
  EXPECT_TRUE(std::isnan(*common::parseFloat("NaN")));
  for (const char* bad : {"", " 1", "1 ", "abc", "1e", "0x10", "1,5", ".", "-", "infx"}) {
    auto r = common::parseFloat(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), common::textf("strconv.ParseFloat: parsing %q: invalid syntax", bad));
  }
  EXPECT_EQ(common::parseFloat("1e400").error(), "strconv.ParseFloat: parsing \"1e400\": value out of range");
}

TEST(JsonMemberSpans, WhereEachValueOfTheKeySitsWhateverItsTypeOrSpelling) {
  struct Case {
    std::string body;
    std::vector<std::string> values;  // the text at each span, in order
  } cases[] = {
      {R"({"signature":"abc","timestamp":"1"})", {R"("abc")"}},
      {R"({ "signature" :  "a\"b" , "x":1})", {R"("a\"b")"}},
      {R"({"\u0073ignature":"abc"})", {R"("abc")"}},
      {R"({"signature":5})", {"5"}},
      {R"({"signature":-1.5e3 })", {"-1.5e3"}},
      {R"({"signature":true,"signature":null})", {"true", "null"}},
      {R"({"signature":["a",{"b":1}]})", {R"(["a",{"b":1}])"}},
      {R"({"signature":{"signature":"inner"}})", {R"({"signature":"inner"})"}},
      {R"({"a":[{"signature":"x"}],"b":{"c":{"signature":[ ]}}})", {R"("x")", "[ ]"}},
      {R"({"Signature":"x","signatures":"y","s":"signature"})", {}},
      {R"(["signature","x"])", {}},
      {R"({"signature":"x"} {"signature":"trailing"})", {R"("x")"}},
  };
  for (const auto& c : cases) {
    std::vector<common::json::TextSpan> spans;
    auto v = common::json::parse(c.body, "signature", spans);
    ASSERT_TRUE(v) << c.body;
    std::vector<std::string> got;
    for (const auto& s : spans) got.push_back(c.body.substr(s.begin, s.end - s.begin));
    EXPECT_EQ(got, c.values) << c.body;
    // The same document as the plain reader builds.
    EXPECT_EQ(*common::json::write(*v), *common::json::write(*common::json::parse(c.body))) << c.body;
  }
  // A syntax error still fails; the spans read before it stay valid.
  std::vector<common::json::TextSpan> spans;
  std::string broken = R"({"signature":"x", oops)";
  EXPECT_FALSE(common::json::parse(broken, "signature", spans));
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(broken.substr(spans[0].begin, spans[0].end - spans[0].begin), R"("x")");
}
