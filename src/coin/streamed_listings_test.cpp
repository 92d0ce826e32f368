// The listings decoded as they stream against the same replies read whole: the same totals and
// records, the same failures with the same texts and printed lines, whatever the pieces the bytes
// come in; and, over real HTTP from the fake daemon, a reply cut anywhere failing its call, and
// the budget holding only what the listing keeps.
#include "coin/streamed_listings.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coin/coin_profiles.h"
#include "coin/wallet_api.h"
#include "support/captured_output.h"
#include "support/fake_daemon_names.h"

namespace coin {
namespace {

using namespace testsupport::fake_daemon_names;

constexpr std::string_view kHint = "(name the wallet)";
const WalletTraits* const kAllTraits[] = {&kBitcoinWallet, &kBucashWallet, &kLiteWallet, &kZcashWallet};

// An outcome as text: the values written out, or the failure's code and message; with the lines
// the decoding printed.
template <class T, class Show>
std::string shown(const ListingAnswer<T>& a, const std::string& printed, Show show) {
  std::string out = printed + "|";
  if (!a) return out + "fail " + std::to_string(a.error().Code) + " " + a.error().Message;
  for (const auto& item : *a) out += show(item) + ";";
  return out;
}
std::string showValue(const Value& v) { return common::json::write(v).value(); }
std::string showRecord(const Listtransactions& t) {
  return t.Txid + "," + t.Address + "," + std::to_string(t.Amount) + "," + std::to_string(t.Vout) + "," +
         std::to_string(t.Confirmations) + "," + std::to_string(t.Blocktime) + "," + t.Label + "," +
         (t.Abandoned ? "A" : "-");
}

// Every piece read as it comes, so that the reading meets every boundary the pieces make.
constexpr size_t gatherNone = 0;

template <class Sink>
void feedInPieces(Sink& sink, std::string_view body, size_t piece) {
  for (size_t at = 0; at < body.size(); at += piece) sink.take(body.substr(at, piece));
}

std::string unspentWhole(std::string_view body) {
  testsupport::CapturedOutput captured;
  auto a = unspentFromWhole(body, kHint);
  return shown(a, captured.take(), showValue);
}
std::string unspentStreamed(std::string_view body, size_t piece) {
  testsupport::CapturedOutput captured;
  UnspentTotals sink(gatherNone);
  feedInPieces(sink, body, piece);
  auto a = unspentFromStream(sink, kHint);
  return shown(a, captured.take(), showValue);
}
std::string sinceWhole(std::string_view body, const WalletTraits& traits) {
  testsupport::CapturedOutput captured;
  auto a = sinceBlockFromWhole(body, traits, kHint);
  return shown(a, captured.take(), showRecord);
}
std::string sinceStreamed(std::string_view body, const WalletTraits& traits, size_t piece) {
  testsupport::CapturedOutput captured;
  TransactionsKept sink(traits, {}, gatherNone);
  feedInPieces(sink, body, piece);
  auto a = sinceBlockFromStream(sink, traits, kHint);
  return shown(a, captured.take(), showRecord);
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A listing of `count` outputs read straight from their text, the one at `odd` (from 0) replaced,
// so that what the full reading takes over comes deep in the list, after many counted already.
std::string unspentWith(size_t count, size_t odd, const std::string& record) {
  std::string body = R"({"result":[)";
  for (size_t i = 0; i < count; ++i) {
    if (i) body += i % 3 ? "," : " ,\n ";
    body += i == odd ? record
                     : R"({"address":"A)" + std::to_string(i % 4) + R"(","amount":0.0)" + std::to_string(i % 7 + 1) +
                           R"(,"vout":)" + std::to_string(i) + R"(,"spendable":true,"desc":["x",1,null]})";
  }
  return body + R"(],"error":null,"id":null})";
}
std::string sinceWith(size_t count, size_t odd, const std::string& record) {
  std::string body = R"({"result":{"transactions":[)";
  for (size_t i = 0; i < count; ++i) {
    if (i) body += ',';
    body += i == odd ? record
                     : R"({"txid":"t)" + std::to_string(i) + R"(","amount":-0.5,"confirmations":)" +
                           std::to_string(int(i) - 3) + R"(,"blocktime":)" + std::to_string(i) +
                           R"(,"label":"L","abandoned":false,"walletconflicts":[]})";
  }
  return body + R"(],"lastblock":"h"},"error":null,"id":null})";
}

// Replies either listing may meet: each is read by both listings' decoders.
std::vector<std::string> replies() {
  const std::string u1 = R"({"address":"A","amount":0.1,"txid":"t1","vout":0,"confirmations":3,"spendable":true})";
  const std::string u2 = R"({"address":"B","amount":0.2})";
  const std::string t1 = R"({"address":"X","category":"receive","amount":0.5,"vout":1,"confirmations":2,)"
                         R"("blockhash":"b1","blocktime":100,"txid":"x1","label":"L","abandoned":true})";
  const std::string t2 = R"({"address":"Y","amount":-0.25,"confirmations":-1,"blocktime":300,"txid":"x2"})";
  return {
      // Empty, one record, several.
      R"({"result":[],"error":null,"id":null})",
      R"({"result":[)" + u1 + R"(],"error":null,"id":"1"})",
      R"({"result":[)" + u1 + "," + u2 + "," + u1 + R"(,{"amount":0.3}],"error":null,"id":null})",
      R"({"result":null,"error":null,"id":null})",
      R"({"error":null})",
      R"({"result":{"transactions":[],"lastblock":"h"},"error":null,"id":null})",
      R"({"result":{"transactions":[)" + t1 + R"(],"lastblock":"h"},"error":null,"id":null})",
      R"({"result":{"transactions":[)" + t1 + "," + t2 + "," + t1 + R"(],"removed":[)" + t2 +
          R"(],"lastblock":"h"},"id":null})",
      R"({"result":{"transactions":null,"lastblock":"h"}})",
      R"({"result":{"lastblock":"h"}})",
      // The daemon's refusals, one asking for the wallet to be named.
      R"({"result":null,"error":{"code":-5,"message":"Invalid address"},"id":null})",
      R"({"result":null,"error":{"code":-19,"message":"Wallet file not specified"},"id":null})",
      R"({"error":{"code":-1,"message":"m"},"result":[)" + u1 + R"(]})",
      // Not JSON, not whole, not one value.
      "",
      "   ",
      "<html>",
      "nul",
      R"({"result":[)" + u1,
      R"({"result":[1 2]})",
      R"({"result":[]} x)",
      R"({"result":[]}{"result":[]})",
      std::string(R"({"result":["a)") + '\0' + R"("]})",
      R"({"result":["\x"]})",
      R"({"result":["\ud800"]})",
      R"({"result":["\u00e9\n"]})",
      R"({"result":[{"address":"A" "amount":1}]})",
      R"({"result":[{"address"}]})",
      R"({"result":{,}})",
      // Shapes that do not fit.
      "5",
      "[1,2]",
      R"("text")",
      R"({"result":5})",
      R"({"result":"x"})",
      R"({"result":[5]})",
      R"({"result":[null]})",
      R"({"result":[[]]})",
      R"({"result":{"transactions":{}}})",
      R"({"result":{"transactions":[5]}})",
      R"({"result":{"transactions":"x","lastblock":5}})",
      R"({"result":{"lastblock":5,"transactions":[{"vout":"x"}]}})",
      R"({"result":[{"amount":"x"}]})",
      R"({"result":[{"vout":1.5}]})",
      R"({"result":[{"vout":-1}]})",
      R"({"result":[{"confirmations":-1}]})",
      R"({"result":[{"spendable":1}]})",
      R"({"result":[{"txid":5}]})",
      R"({"result":[)" + u1 + R"(,{"amount":"x"},)" + u2 + "]}",
      R"({"result":{"transactions":[)" + t1 + R"(,{"blocktime":-5},)" + t2 + "]}}",
      R"({"result":[],"error":"boom"})",
      R"({"result":[],"error":{"code":"x"}})",
      R"({"result":[],"id":5})",
      // Duplicate keys, at each level and in each spelling.
      R"({"result":[)" + u1 + R"(],"result":[)" + u2 + "]}",
      R"({"result":[)" + u1 + R"(],"Result":[{"amount":"x"}]})",
      R"({"Result":[{"amount":"x"}],"result":[)" + u2 + "]}",
      R"({"RESULT":[)" + u1 + R"(],"Result":[)" + u2 + "]}",
      R"({"result":[{"amount":"x"}],"result":[)" + u2 + "]}",
      R"({"result":[)" + u1 + R"(],"result":null})",
      R"({"result":[)" + u1 + R"(],"result":5})",
      R"({"result":{"transactions":[)" + t1 + R"(]},"result":{"transactions":[)" + t2 + "]}}",
      R"({"result":{"transactions":[)" + t1 + R"(],"Transactions":[)" + t2 + "]}}",
      R"({"result":{"TRANSACTIONS":[)" + t1 + R"(],"Transactions":[)" + t2 + R"(],"lastblock":"a","LastBlock":"b"}})",
      R"({"result":{"transactions":[{"vout":"x"}],"transactions":[)" + t2 + "]}}",
      R"({"result":[{"amount":1,"Amount":2,"AMOUNT":3,"address":"A"}]})",
      R"({"result":[{"amount":"x","amount":1}]})",
      R"({"result":[{"amount":1,"amount":null}]})",
      R"({"error":null,"error":{"code":-4,"message":"second"},"result":[]})",
      R"({"id":"1","ID":5,"result":[]})",
      // Huge and tiny numbers.
      R"({"result":[{"address":"A","amount":1e400}]})",
      R"({"result":[{"address":"A","amount":1e-400}]})",
      R"({"result":[{"address":"A","amount":0.00000001},{"address":"A","amount":1E-8},{"address":"A","amount":-0}]})",
      R"({"result":[{"address":"A","amount":123456789012345678901234567890}]})",
      R"({"result":[{"address":"A","amount":20999999.99999999},{"address":"A","amount":0.1}]})",
      R"({"result":[{"vout":18446744073709551615},{"vout":18446744073709551616}]})",
      R"({"result":{"transactions":[{"confirmations":-9223372036854775808}]}})",
      R"({"result":{"transactions":[{"confirmations":-9223372036854775809}]}})",
      R"({"result":[{"amount":1.}]})",
      R"({"result":[{"amount":1e}]})",
      R"({"result":[{"amount":01}]})",
      R"({"result":[{"amount":-}]})",
      R"({"result":[{"amount":1e99999999999}]})",
      // The nesting limit, inside a record and beside the list.
      R"({"result":[{"x":)" + nested(996) + "}]}",
      R"({"result":[{"x":)" + nested(997) + "}]}",
      R"({"id":)" + nested(998) + R"(,"result":[]})",
      R"({"id":)" + nested(999) + R"(,"result":[]})",
      nested(1000),
      nested(1001),
  };
}

TEST(StreamedListings, ReadAsEveryReplyReadWhole) {
  for (const std::string& body : replies()) {
    SCOPED_TRACE(body.substr(0, 160));
    const std::string unspent = unspentWhole(body);
    // Byte by byte where that stays quick (each piece is a handover between threads).
    const size_t smallest = body.size() < 600 ? 1 : 2;
    for (size_t piece : {smallest, size_t{3}, size_t{64}, std::max<size_t>(body.size(), 1)})
      EXPECT_EQ(unspentStreamed(body, piece), unspent) << "pieces of " << piece;
    for (const WalletTraits* traits : kAllTraits) {
      const std::string since = sinceWhole(body, *traits);
      for (size_t piece : {size_t{5}, std::max<size_t>(body.size(), 1)})
        EXPECT_EQ(sinceStreamed(body, *traits, piece), since) << traits->rpcPackageName << " pieces of " << piece;
    }
  }
}

// Records the reading straight from the text hands over, among many it reads: escapes, control
// bytes, nesting, a field met twice, misfits, numbers at the limits, and failures, deep in the
// list (the 1000th record) and at its ends, in pieces that split every record.
TEST(StreamedListings, RecordsHandedOverAmongRecordsReadStraightFromTheText) {
  const std::vector<std::string> unspent = {
      unspentWith(1200, 999, R"({"address":"A\u0031","amount":0.5})"),
      unspentWith(1200, 999, "{\"address\":\"A\t\",\"amount\":0.5}"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.5,"x":{"y":[1]}})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.5,"x":[[]]})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.5,"Address":"A2"})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.5,"AMOUNT":null})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":"0.5"})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":1e+99,"vout":1E2})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":1e-100})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":-0.0,"confirmations":00})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.1234567890123456789012345678901})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.5,})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.5 "vout":1})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":tru})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.5}})"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.5}5)"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.5}.5)"),
      unspentWith(1200, 999, R"({"address":"A1","amount":0.5} e)"),
      unspentWith(1200, 999, R"(5)"),
      unspentWith(1200, 999, R"(null)"),
      unspentWith(1200, 999, R"("x" 5)"),
      unspentWith(1200, 999, R"([1,{"a":"]"}])"),
      unspentWith(1200, 999, "{\"address\":\"\xff\xfe\",\"amount\":0.5}"),
      unspentWith(3, 2, R"({"address":"A1","amount":0.5},)"),
      unspentWith(3, 0, R"({} , {"amount":1}   )"),
      R"({"result":[{"amount":1}0]})",
      R"({"result":[{"amount":1} 0]})",
      R"({"result":[{"amount":1},{"amount":2}],"result":[{"amount":3},{"address":"\u0041","amount":4}]})",
      R"({"result":[{"amount":1}],"res\u0075lt":[{"amount":2}]})",
      R"({"result" : [ {"amount" : 1 , "address" : "A" } ,
          { "amount":2 } ] })",
  };
  for (const std::string& body : unspent) {
    SCOPED_TRACE(body.substr(0, 160));
    const std::string whole = unspentWhole(body);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{4096}, body.size()}) {
      if (piece == 1 && body.size() > 1000) continue;
      EXPECT_EQ(unspentStreamed(body, piece), whole) << "pieces of " << piece;
    }
  }
  const std::vector<std::string> since = {
      sinceWith(1200, 999, R"({"txid":"x","blocktime":-1})"),
      sinceWith(1200, 999, R"({"txid":"x\"y","amount":1})"),
      sinceWith(1200, 999, R"({"txid":"x","amount":1,"confirmations":-9223372036854775809})"),
      sinceWith(1200, 999, R"({"txid":"x","amount":1,"confirmations":1.0})"),
      sinceWith(1200, 999, R"({"txid":"x","label":5})"),
      sinceWith(1200, 999, R"({"txid":"x","Abandoned":1})"),
  };
  for (const std::string& body : since)
    for (const WalletTraits* traits : kAllTraits) {
      SCOPED_TRACE(body.substr(0, 160));
      const std::string whole = sinceWhole(body, *traits);
      for (size_t piece : {size_t{7}, size_t{509}, body.size()})
        EXPECT_EQ(sinceStreamed(body, *traits, piece), whole) << traits->rpcPackageName << " pieces of " << piece;
    }
}

// A reply cut at any byte reads as the same cut reply read whole: a failure, never a listing.
TEST(StreamedListings, AReplyCutAtAnyByteFails) {
  const std::string body =
      R"({"result":[{"address":"A","amount":0.1,"vout":3},{"address":"B","amount":2e-8}],"error":null,"id":"7"})";
  const std::string since =
      R"({"result":{"transactions":[{"txid":"t","amount":-1.5,"blocktime":9,"label":"\u004c"}],"lastblock":"h"},"error":null,"id":null})";
  for (size_t cut = 0; cut < body.size(); ++cut) {
    const std::string part = body.substr(0, cut);
    const std::string whole = unspentWhole(part);
    ASSERT_NE(whole.find("|fail 0 "), std::string::npos) << cut;
    ASSERT_EQ(unspentStreamed(part, 5), whole) << cut;
  }
  for (size_t cut = 0; cut < since.size(); ++cut) {
    const std::string part = since.substr(0, cut);
    const std::string whole = sinceWhole(part, kLiteWallet);
    ASSERT_NE(whole.find("|fail 0 "), std::string::npos) << cut;
    ASSERT_EQ(sinceStreamed(part, kLiteWallet, 4), whole) << cut;
  }
  // A reading given up half-way, as when the call's connection breaks, ends without waiting.
  UnspentTotals abandoned(gatherNone);
  abandoned.take(body.substr(0, body.size() / 2));
}

TEST(StreamedListings, OnlyTheRecordsKeptAreHeld) {
  const std::string body = R"({"result":{"transactions":[{"txid":"a","blocktime":5},{"txid":"b","blocktime":50},)"
                           R"({"txid":"c","blocktime":6}],"lastblock":"h"},"error":null,"id":null})";
  TransactionsKept sink(kBitcoinWallet, [](const Listtransactions& t) { return t.Blocktime <= 10; });
  feedInPieces(sink, body, 10);
  auto records = sinceBlockFromStream(sink, kBitcoinWallet, kHint);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].Txid, "a");
  EXPECT_EQ((*records)[1].Txid, "c");
}

// Over real HTTP: the wallet's listing calls against the fake daemon.
class StreamedListingCalls : public ::testing::Test {
 protected:
  void SetUp() override { point(rpc_); }
  void point(RpcClient& rpc) { rpc.InitRpcConfig("u", "p", "127.0.0.1", daemon_.port()); }

  testsupport::CapturedOutput captured_;
  FakeDaemon daemon_;
  RpcClient rpc_{kBitcoinRpc};
  WalletApi wallet_{rpc_, kBitcoinWallet};
};

std::string listing(size_t records, size_t addresses) {
  std::string body = R"({"result":[)";
  for (size_t i = 0; i < records; ++i) {
    if (i) body += ',';
    body += R"({"txid":"0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0","vout":)" +
            std::to_string(i % 7) + R"(,"address":"addr)" + std::to_string(i % addresses) +
            R"(","scriptPubKey":"76a914000000000000000000000000000000000000000088ac","amount":0.00010000,)"
            R"("confirmations":12,"spendable":true,"solvable":true,"safe":true})";
  }
  return body + R"(],"error":null,"id":null})";
}

TEST_F(StreamedListingCalls, AnswersAsTheWholeReplyInOnePieceOrInChunks) {
  const std::string body = listing(300, 7);
  const std::string expected = unspentWhole(body);
  for (Answer a : {Answer::raw(200, body), Answer::raw(200, body).inChunks()}) {
    daemon_.on("listunspent", a);
    auto r = runAwait(wallet_.Listunspent(std::nullopt));
    ASSERT_TRUE(r) << r.error();
    std::string got = "|";
    for (const Value& v : *r) got += showValue(v) + ";";
    EXPECT_EQ(got, expected);
  }
  captured_.take();
}

TEST_F(StreamedListingCalls, AReplyCutShortFailsItsCall) {
  const std::string body = listing(20, 3);
  for (size_t sent : {size_t{0}, size_t{1}, body.size() / 3, body.size() - 1}) {
    SCOPED_TRACE(sent);
    daemon_.on("listunspent", Answer::cutAfter(200, body, sent));
    auto r = runAwait(wallet_.Listunspent(std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_NE(captured_.take().find("Call listunspent fail: "), std::string::npos);
  }
  // Cut inside a chunked body too.
  Answer chunked = Answer::cutAfter(200, body, body.size() / 2).inChunks();
  daemon_.on("listsinceblock", chunked);
  EXPECT_FALSE(runAwait(wallet_.ListSinceBlockRecords("h")));
  // The next call on the client is answered as ever.
  daemon_.on("listunspent", Answer::raw(200, body));
  EXPECT_TRUE(runAwait(wallet_.Listunspent(std::nullopt)));
  captured_.take();
}

// Streamed, a listing needs room in the budget for what it keeps, not for its length: a reply
// several times the budget is answered, and one whose totals outgrow the budget fails as a reply
// too large for it always has.
TEST_F(StreamedListingCalls, TheBudgetHoldsWhatTheListingKeeps) {
  RpcClient small(kBitcoinRpc, ReplyLimits{.maxReplyBytes = 64ull << 20, .replyBytesHeld = 2ull << 20});
  point(small);
  WalletApi wallet(small, kBitcoinWallet);
  const std::string few = listing(30000, 2);
  ASSERT_GT(few.size(), 3 * (2ull << 20));
  daemon_.on("listunspent", Answer::raw(200, few));
  auto r = runAwait(wallet.Listunspent(std::nullopt));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(small.replyBytesHeld(), 0u);

  const std::string many = listing(30000, 30000);
  daemon_.on("listunspent", Answer::raw(200, many).inChunks());
  auto refused = runAwait(wallet.Listunspent(std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("reply too large for the memory budget"), std::string::npos) << refused.error();
  EXPECT_EQ(small.replyBytesHeld(), 0u);
  captured_.take();
}

}  // namespace
}  // namespace coin
