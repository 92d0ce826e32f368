#include "common/toml_record.h"

#include <gtest/gtest.h>

namespace {

struct Sample {
  std::string Title, Loglevel, Fee;
  int64_t Port = 0;
  std::vector<std::string> Type;
};

common::Result<Sample> load(std::string_view text) {
  auto file = common::TomlFile::parse(text, "sample.toml");
  if (!file) return common::fail(file.error());
  Sample s;
  auto root = (*file)->root();
  root.text("Title", s.Title);
  root.table("log").text("Loglevel", s.Loglevel);
  root.table("limit").text("Fee", s.Fee);
  root.table("rpc").integer("Rpcport", s.Port, {0, 65535});
  root.table("CoinType").textList("Type", s.Type);
  if (auto st = (*file)->status(); !st) return common::fail(st.error());
  return s;
}

}  // namespace

TEST(TomlRecord, ExactKeyElseOtherLetterCaseUnknownIgnored) {
  auto s = load(R"(
title = "lower"
Title = "exact"
unknown = 1
[LOG]
loglevel = "ERROR"
[limit]
fee = "0.0001"
[rpc]
RPCPORT = 9332
[cointype]
type = ["BTC", "LTC"]
)");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->Title, "exact");
  EXPECT_EQ(s->Loglevel, "ERROR");
  EXPECT_EQ(s->Fee, "0.0001");
  EXPECT_EQ(s->Port, 9332);
  EXPECT_EQ(s->Type, (std::vector<std::string>{"BTC", "LTC"}));
}

TEST(TomlRecord, AbsentKeysLeaveFieldsEmpty) {
  auto s = load("");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Title, "");
  EXPECT_EQ(s->Port, 0);
  EXPECT_TRUE(s->Type.empty());
}

TEST(TomlRecord, WrongTypeFailsTheWholeFile) {
  for (const char* text : {"[limit]\nfee = 0.0001", "[rpc]\nRpcport = \"9332\"", "Title = 5", "log = 5",
                           "[CoinType]\nType = \"BTC\"", "[CoinType]\nType = [1]"}) {
    auto s = load(text);
    ASSERT_FALSE(s) << text;
    EXPECT_NE(s.error().find("toml:"), std::string::npos) << s.error();
  }
}

TEST(TomlRecord, ReaderErrors) {
  auto bad = load("Title = ");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("line 1"), std::string::npos) << bad.error();
  auto missing = common::TomlFile::load("/nonexistent/parvalink.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open /nonexistent/parvalink.toml: No such file or directory");
}
