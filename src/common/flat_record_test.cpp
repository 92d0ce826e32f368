// The flat record reader reads the plain records of a daemon's listing itself (a listing read
// all the full way would be correct and ten times slower, which no comparison of outcomes shows),
// refuses what the full reading must decide, and asks for more text where the record goes on.
#include "common/flat_record.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace common {
namespace {

using Outcome = FlatRecordReader::Outcome;

struct Fields {
  std::string_view address;
  std::string txid;
  double amount = 0;
  uint64_t vout = 0;
  int64_t confirmations = 0;
  bool spendable = false;
};

Outcome readInto(std::string_view text, Fields& f, size_t& size) {
  FlatRecordReader r(text);
  r.field("Address", f.address).field("Txid", f.txid).field("Amount", f.amount).field("Vout", f.vout);
  const Outcome o = r.field("Confirmations", f.confirmations).field("Spendable", f.spendable).done();
  size = r.size();
  return o;
}

TEST(FlatRecordReader, ReadsPlainRecordsAsRecordReaderWould) {
  const std::string record =
      R"({"txid":"0f1e","vout":3,"address":"mjA","label":"","scriptPubKey":"76a9","amount":0.00010000,)"
      R"("confirmations":-2,"spendable":true,"solvable":false,"desc":["x",1,null,true],"parent_descs":[],)"
      R"("safe":true,"Fee":1e-8,"other":-0})";
  Fields f;
  size_t size = 0;
  const std::string listed = record + R"(,{"next":1})";  // the views point into it
  ASSERT_EQ(readInto(listed, f, size), Outcome::Read);
  EXPECT_EQ(size, record.size());
  EXPECT_EQ(f.address, "mjA");
  EXPECT_EQ(f.txid, "0f1e");
  EXPECT_EQ(f.amount, 0.0001);
  EXPECT_EQ(f.vout, 3u);
  EXPECT_EQ(f.confirmations, -2);
  EXPECT_TRUE(f.spendable);

  // Any spelling of a key, white space anywhere between tokens, null leaving the zero value.
  Fields g;
  ASSERT_EQ(readInto("{\n \"ADDRESS\" : \"b\" ,\t\"amount\":null , \"vOuT\" : 7 }", g, size), Outcome::Read);
  EXPECT_EQ(g.address, "b");
  EXPECT_EQ(g.amount, 0);
  EXPECT_EQ(g.vout, 7u);
  ASSERT_EQ(readInto("{}", g, size), Outcome::Read);
  EXPECT_EQ(size, 2u);
}

TEST(FlatRecordReader, LeavesToTheFullReadingWhatItIsNotSureOf) {
  const std::string_view unsure[] = {
      R"({"address":"a\"b"})",          // an escape
      "{\"address\":\"a\tb\"}",         // a control byte
      R"({"x":{"y":1}})",               // nesting
      R"({"x":[[1]]})",                 // a list in a list
      R"({"amount":1,"AMOUNT":2})",     // a field met twice
      R"({"amount":1,"amount":null})",  // twice, the later null
      R"({"amount":"1"})",              // a misfit
      R"({"vout":-1})",                 // out of its type's range
      R"({"vout":1.0})",                // not whole
      R"({"confirmations":9223372036854775808})",
      R"({"amount":1e400})",                         // exponent of three digits
      R"({"x":123456789012345678901234567890123})",  // longer than the reader reads
      R"({"amount":01})",                            // not JSON's grammar
      R"({"amount":1.})",
      R"({"amount":-})",
      R"({"amount":+1})",
      R"({"amount":tru})",
      R"({"amount":1,})",
      R"({"amount":1 "vout":2})",
      R"({amount:1})",
      R"([1])",
  };
  for (std::string_view text : unsure) {
    Fields f;
    size_t size = 0;
    EXPECT_EQ(readInto(text, f, size), Outcome::Unsure) << text;
  }
}

TEST(FlatRecordReader, AsksForMoreWhereTheRecordGoesOn) {
  const std::string record = R"({"address":"mjA","amount":0.5,"vout":12,"spendable":true,"x":[1,"a"]})";
  for (size_t cut = 1; cut < record.size(); ++cut) {
    Fields f;
    size_t size = 0;
    EXPECT_EQ(readInto(std::string_view(record).substr(0, cut), f, size), Outcome::Short) << cut;
  }
}

}  // namespace
}  // namespace common
