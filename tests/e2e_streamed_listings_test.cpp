// The listings decoded as they stream, through the real binary: a gateway whose coins point at
// the fake daemon answers a listing sent whole or in chunks alike, and a listing cut short with
// the operation's failure, after which it answers as before.
#include <string>

#include <gtest/gtest.h>

#include "support/fake_daemon.h"
#include "support/gateway.h"

namespace {

using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;

// Both tests share one fake daemon and one gateway, started once for the suite. A test changes
// only what the daemon answers to a method, then posts signed requests and compares whole bodies,
// so it must script each answer it depends on before posting.
class StreamedListingsE2E : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The daemon comes first because its port is written into both coin files, which the gateway
    // is built from.
    daemon_ = new FakeDaemon();
    daemon_->on("settxfee", Answer::result("true"));
    daemon_->on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
    Gateway::Options o;
    o.types = R"(["BTC","LTC"])";
    for (const char* coin : {"BTC", "LTC"}) testsupport::addCoinFile(o, coin, daemon_->port());
    gw_ = new Gateway(o);
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the gateway never outlives the daemon its coins point at.
    delete gw_;
    delete daemon_;
  }
  std::string post(const std::string& path, const std::string& members) {
    // A failed operation also arrives with status 200 and tells of its failure in the body's
    // errcode, so the cut listings go through here too.
    auto r = gw_->signedPost(path, members);
    EXPECT_EQ(r.status, 200) << r.error;
    return r.body;
  }
  static inline FakeDaemon* daemon_;
  static inline Gateway* gw_;
};

// Address a1 occurs twice, so the answer must merge its records: 0.1 + 0.2 under one entry. Added
// as doubles and printed in full that would be 0.30000000000000004, yet 0.3 is expected.
const std::string kUnspent =
    R"({"result":[{"address":"a1","amount":0.1,"txid":"t1"},{"address":"a2","amount":0.25},{"address":"a1","amount":0.2}],)"
    R"("error":null,"id":null})";
const std::string kUnspentAnswer =
    R"({"cointype":"BTC","errcode":0,"unspents":[{"Amount":0.3,"address":"a1"},{"Amount":0.25,"address":"a2"}]})";

const std::string kSince = R"({"result":{"transactions":[)"
                           R"({"address":"a1","amount":0.5,"vout":1,"confirmations":7,"blockhash":"b1","blocktime":400,"txid":"t1","timereceived":401},)"
                           R"({"address":"a2","amount":0.7,"confirmations":2,"blockhash":"b2","blocktime":900,"txid":"t2"}],)"
                           R"("lastblock":"b2"},"error":null,"id":null})";
// The timestamp is the record's timereceived, 401, not its blocktime, 400. Height 4 agrees with
// getblock's answer and with 7 confirmations at tip 10: 10 - 7 + 1.
const std::string kSinceAnswer =
    R"({"cointype":"LTC","errcode":0,"outputs":[{"address":"a1","confirmationheight":4,"confirmations":7,)"
    R"("confirmationtimestamp":401,"transactionid":"t1","value":0.5,"walletaddress":true}]})";  // LTC: no vout

TEST_F(StreamedListingsE2E, WholeOrInChunksTheSameAnswer) {
  daemon_->on("getblockcount", Answer::result("10"));
  daemon_->on("getblockhash", Answer::result(R"("h")"));
  daemon_->on("getblock", Answer::result(R"({"hash":"h","height":4,"time":500})"));
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    Answer unspent = Answer::raw(200, kUnspent), since = Answer::raw(200, kSince);
    daemon_->on("listunspent", chunked ? unspent.inChunks() : unspent);
    daemon_->on("listsinceblock", chunked ? since.inChunks() : since);
    EXPECT_EQ(post("/parvalink/listunspent", R"("cointype":"BTC","address":["a1","a2"])"), kUnspentAnswer);
    // The second record's block is later than the window's end: read, not kept.
    EXPECT_EQ(post("/parvalink/query/transinfo", R"("cointype":"LTC","starth":3,"endh":5)"), kSinceAnswer);
  }
}

TEST_F(StreamedListingsE2E, AListingCutShortFailsThenTheNextIsAnswered) {
  // One byte, half, and all but the last byte. In the last case only the closing brace is missing:
  // every record has been read, and the listing must still fail.
  for (size_t sent : {size_t{1}, kUnspent.size() / 2, kUnspent.size() - 1}) {
    SCOPED_TRACE(sent);
    daemon_->on("listunspent", Answer::cutAfter(200, kUnspent, sent));
    EXPECT_EQ(post("/parvalink/listunspent", R"("cointype":"BTC","address":["a1"])"),
              R"({"errcode":33,"mesage":" 获取未使用的交易输出失败"})");
  }
  daemon_->on("listunspent", Answer::raw(200, kUnspent));
  EXPECT_EQ(post("/parvalink/listunspent", R"("cointype":"BTC","address":["a1","a2"])"), kUnspentAnswer);
}

}  // namespace
