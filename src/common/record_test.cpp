#include "common/record.h"

#include <limits>

#include <gtest/gtest.h>

#include "common/json.h"

namespace {

struct Entry {
  std::string Address;
  double Amount = 0;
  uint64_t Confirmations = 0;
  bool Abandoned = false;
  std::vector<std::string> Tx;
};

common::Result<void> decode(const common::json::Value& v, Entry& e) {
  common::RecordReader r(v, "Entry");
  r.field("address", e.Address).field("amount", e.Amount).field("confirmations", e.Confirmations);
  return r.field("abandoned", e.Abandoned).field("tx", e.Tx).done();
}

struct Listing {
  std::vector<Entry> Transactions;
  std::string Lastblock;
};

common::Result<void> decode(const common::json::Value& v, Listing& l) {
  return common::RecordReader(v, "Listing")
      .field("transactions", l.Transactions)
      .field("lastblock", l.Lastblock)
      .done();
}

common::Result<Listing> decodeText(std::string_view text) {
  auto v = common::json::parseWhole(text);
  if (!v) return common::fail(v.error());
  Listing l;
  if (auto r = decode(*v, l); !r) return common::fail(r.error());
  return l;
}

}  // namespace

TEST(RecordDecoding, KeysWithoutRegardToCaseUnknownIgnoredNullLeavesZero) {
  auto l = decodeText(R"({"TRANSACTIONS":[{"Address":"a","AMOUNT":0.5,"confirmations":null,"extra":{"x":1},
      "Tx":["t1",null]}],"lastblock":null})");
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->Transactions.size(), 1u);
  EXPECT_EQ(l->Transactions[0].Address, "a");
  EXPECT_EQ(l->Transactions[0].Amount, 0.5);
  EXPECT_EQ(l->Transactions[0].Confirmations, 0u);
  EXPECT_EQ(l->Transactions[0].Tx, (std::vector<std::string>{"t1", ""}));
  EXPECT_EQ(l->Lastblock, "");
}

TEST(RecordDecoding, ValueThatDoesNotFitFailsTheWholeDecode) {
  const char* bad[] = {
      R"({"transactions":[{"confirmations":-1}]})",
      R"({"transactions":[{"confirmations":1.5}]})",
      R"({"transactions":[{"confirmations":18446744073709551616}]})",
      R"({"transactions":[{"confirmations":"3"}]})",
      R"({"transactions":[{"amount":"0.1"}]})",
      R"({"transactions":[{"abandoned":1}]})",
      R"({"transactions":[{"tx":["a",2]}]})",
      R"({"transactions":{}})",
      R"({"lastblock":5})",
      R"([1])",
      R"(not json)",
  };
  for (const char* text : bad) EXPECT_FALSE(decodeText(text)) << text;
}

TEST(RecordDecoding, ErrorNamesTheFieldNeverTheValue) {
  auto l = decodeText(R"({"transactions":[{"address":5}],"lastblock":"secret-value"})");
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().find("Entry.address"), std::string::npos) << l.error();
  auto k = decodeText(R"({"lastblock":["cVsecretkey"]})");
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().find("cVsecretkey"), std::string::npos) << k.error();
}

TEST(RecordWriting, MembersInTheOrderGivenEachAsItsType) {
  auto text = common::RecordWriter()
                  .field("z", std::string("a\"b"))
                  .field("Big", uint64_t{18446744073709551615u})
                  .field("neg", int64_t{-7})
                  .field("small", 1e-8)
                  .field("whole", 50.0)
                  .field("a", false)
                  .done();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, R"({"z":"a\"b","Big":18446744073709551615,"neg":-7,"small":1e-8,"whole":50,"a":false})");
  EXPECT_EQ(common::RecordWriter().field("fee", std::numeric_limits<double>::infinity()).done().error(),
            "json: unsupported value: +Inf");
}
