// The coin drivers through the real binary: signed HTTP requests to a gateway whose four coins
// point at one fake daemon on loopback.
#include <string>

#include <gtest/gtest.h>

#include "support/fake_daemon.h"
#include "support/gateway.h"

namespace {

using testsupport::Answer;
using testsupport::FakeDaemon;
using testsupport::Gateway;

// Runs signed requests through a real gateway process and compares each JSON reply with an exact
// string, so member order and number spelling count as much as values. A test scripts the daemon's
// answer for an RPC method with on(), then post() signs the request, the gateway's coin driver
// calls that method, and the driver's reply comes back as the body. One daemon and one gateway
// serve the whole suite, so a scripted answer stays in force, even into later tests, until another
// on() for the same method replaces it. Each test therefore sets the answers it depends on before
// it posts.
class Drivers : public testing::Test {
 protected:
  // The daemon comes first because the coin files need its port, and its settxfee and
  // getwalletinfo answers are in place before the gateway starts. All four coins share that port,
  // so one scripted answer serves whichever coin is asked for.
  static void SetUpTestSuite() {
    daemon_ = new FakeDaemon();
    daemon_->on("settxfee", Answer::result("true"));
    daemon_->on("getwalletinfo", Answer::result(R"({"walletversion":1})"));
    int port = daemon_->port();
    Gateway::Options o;
    o.types = R"(["BTC","BCC","LTC","ZEC"])";
    for (const char* coin : {"BTC", "BCC", "LTC", "ZEC"}) testsupport::addCoinFile(o, coin, port);
    gw_ = new Gateway(o);
  }
  // The gateway goes first, so the daemon it talks to outlives it.
  static void TearDownTestSuite() {
    delete gw_;
    delete daemon_;
  }
  // Takes the JSON members without the enclosing braces. A driver failure still travels as HTTP
  // 200 with a nonzero errcode in the body, hence the one status check for both outcomes. The
  // check doesn't stop the test, so the body is returned and compared even when the status is
  // wrong.
  std::string post(const std::string& path, const std::string& members) {
    auto r = gw_->signedPost(path, members);
    EXPECT_EQ(r.status, 200) << r.error;
    return r.body;
  }
  static inline FakeDaemon* daemon_;
  static inline Gateway* gw_;
};

TEST_F(Drivers, ChainHeightAndBalance) {
  daemon_->on("getblockcount", Answer::result("42"));
  for (const char* c : {"BTC", "BCC", "LTC", "ZEC"})
    EXPECT_EQ(post("/parvalink/blockchain/height", std::string(R"("cointype":")") + c + "\""),
              R"({"errcode":0,"height":42})")
        << c;
  daemon_->on("getblockcount", Answer::error(-1, "down"));
  EXPECT_EQ(post("/parvalink/blockchain/height", R"("cointype":"ZEC")"),
            R"({"errcode":31,"mesage":"zcash 获取当前区块链的高度出错"})");

  // One hundred-millionth must survive as 1e-8 rather than round to zero.
  daemon_->on("getbalance", Answer::result("0.00000001"));
  daemon_->on("getunconfirmedbalance", Answer::result("0.3"));
  EXPECT_EQ(post("/parvalink/coinbalance", R"("cointype":"BTC")"),
            R"({"confirmedbalance":1e-8,"errcode":0,"exact":0,"unconfirmed":0.3})");
  // getunconfirmedbalance still answers 0.3 here, so the confirmed balance alone is what fails.
  daemon_->on("getbalance", Answer::error(-1, "down"));
  EXPECT_EQ(post("/parvalink/coinbalance", R"("cointype":"LTC")"),
            R"({"errcode":27,"mesage":"lite 获取已确认余额出错"})");
}

TEST_F(Drivers, Transfer) {
  daemon_->on("sendfrom", Answer::result(R"("tx-1")"));
  EXPECT_EQ(post("/parvalink/sendcoins", R"("cointype":"LTC","amount":"0.3","address":"a")"),
            R"({"errcode":0,"msg":"ok","transactionid":["tx-1"]})");
  // The same daemon answer gives a differently spelled member per coin: transactionid for LTC,
  // transcationids for BCC. Clients see these names, so both spellings are pinned.
  EXPECT_EQ(post("/parvalink/sendcoins", R"("cointype":"BCC","amount":"0.3","address":"a")"),
            R"({"errcode":0,"msg":"ok","transcationids":["tx-1"]})");
  // The amount must be a JSON string; the bare number 0.3 is refused with 25.
  EXPECT_EQ(post("/parvalink/sendcoins", R"("cointype":"BTC","amount":0.3,"address":"a")"),
            R"({"errcode":25,"mesage":" 传入的转账金额不合法"})");
  // The address is left out, and the reply is the send failure 26, not the amount error 25.
  EXPECT_EQ(post("/parvalink/sendcoins", R"("cointype":"ZEC","amount":"0.3")"),
            R"({"errcode":26,"mesage":"zcash 发送数字币出错"})");
}

TEST_F(Drivers, TransInfo) {
  daemon_->on("getblockcount", Answer::result("10"));
  daemon_->on("getblockhash", Answer::result(R"("h")"));
  daemon_->on("getblock", Answer::result(R"({"hash":"h","height":4,"time":500})"));
  // With the tip at 10, 7 confirmations put a1 at height 10 - 7 + 1 = 4, inside the window 3 to 5
  // and equal to the height getblock gives. a4 has no confirmations and no block, so it is missing
  // from the replies. The timestamp reported is timereceived, 401, not blocktime, 400.
  daemon_->on("listsinceblock", Answer::result(R"({"transactions":[
    {"address":"a1","amount":0.5,"vout":1,"confirmations":7,"blockhash":"b1","blocktime":400,"txid":"t1","timereceived":401},
    {"address":"a4","amount":0.5,"confirmations":0,"blockhash":"","blocktime":0,"txid":"t4"}]})"));
  EXPECT_EQ(post("/parvalink/query/transinfo", R"("cointype":"BCC","starth":3,"endh":5)"),
            R"({"cointype":"BCC","errcode":0,"outputs":[{"address":"a1","confirmationheight":4,"confirmations":7,)"
            R"("confirmationtimestamp":401,"transactionid":"t1","value":0.5,"vout":1,"walletaddress":true}]})");
  // Same listing as for BCC, but the ZEC reply carries no vout.
  EXPECT_EQ(post("/parvalink/query/transinfo", R"("cointype":"ZEC","starth":3,"endh":5)"),
            R"({"cointype":"ZEC","errcode":0,"outputs":[{"address":"a1","confirmationheight":4,"confirmations":7,)"
            R"("confirmationtimestamp":401,"transactionid":"t1","value":0.5,"walletaddress":true}]})");
  daemon_->on("listsinceblock", Answer::error(-1, "down"));
  EXPECT_EQ(post("/parvalink/query/transinfo", R"("cointype":"LTC","starth":3,"endh":5)"),
            R"({"errcode":24,"mesage":"lite 获取交易信息出错"})");
}

TEST_F(Drivers, CreateAddressKeepsTheKeyOutOfTheOutput) {
  daemon_->on("getnewaddress", Answer::result(R"("addr-7")"));
  daemon_->on("dumpprivkey", Answer::result(R"("KyE2eSecretKey")"));
  EXPECT_EQ(post("/parvalink/createaddr", R"("cointype":"LTC")"),
            R"({"address":"addr-7","errcode":0,"privkey":"KyE2eSecretKey"})");
  // getnewaddress still succeeds, so the failure comes after an address was obtained, and the
  // reply then carries an error without that address.
  daemon_->on("dumpprivkey", Answer::error(-13, "locked"));
  EXPECT_EQ(post("/parvalink/createaddr", R"("cointype":"BCC")"), R"({"errcode":30,"mesage":" 获取私钥出错"})");
  // Searched last, so the output covers both the successful and the failed call. The key belongs
  // in the reply body but must not reach standard output, nor may the RPC password.
  EXPECT_EQ(gw_->stdoutText().find("KyE2eSecretKey"), std::string::npos);
  EXPECT_EQ(gw_->stdoutText().find(testsupport::kTestRpcPassword), std::string::npos);
}

TEST_F(Drivers, UnspentAndRawBroadcast) {
  // Two outputs of one address are summed into a single entry. In binary floating point 0.1 + 0.2
  // prints as 0.30000000000000004, so the expected 0.3 also guards the exactness of the sum.
  daemon_->on("listunspent", Answer::result(R"([{"address":"a1","amount":0.1},{"address":"a1","amount":0.2}])"));
  EXPECT_EQ(post("/parvalink/listunspent", R"("cointype":"BTC","address":["a1"])"),
            R"({"cointype":"BTC","errcode":0,"unspents":[{"Amount":0.3,"address":"a1"}]})");
  // One element that isn't a string, the 5, fails the whole request although a1 is valid.
  EXPECT_EQ(post("/parvalink/listunspent", R"("cointype":"BCC","address":["a1",5])"),
            R"({"errcode":33,"mesage":" 获取未使用的交易输出失败"})");
  // For LTC this path gives status 200 with an empty body, not an error object.
  EXPECT_EQ(post("/parvalink/listunspent", R"("cointype":"LTC","address":["a1"])"), "");

  daemon_->on("sendrawtransaction", Answer::result(R"("txid-9")"));
  EXPECT_EQ(post("/parvalink/sendrawtransaction", R"("cointype":"LTC","data":"0100")"),
            R"({"cointype":"LTC","errcode":0,"msg":"OK","transactionids":"txid-9"})");
  EXPECT_EQ(post("/parvalink/sendrawtransaction", R"("cointype":"BTC")"),
            R"({"cointype":"BTC","errcode":35,"msg":"传入参数错误"})");
  EXPECT_EQ(post("/parvalink/sendrawtransaction", R"("cointype":"ZEC","data":"0100")"), "");
}

// Starts its own gateway with an empty coin list and no daemon. Both requests also lack required
// members, and the replies still carry the codes 35 and 25.
TEST(DriversUnconfigured, ACoinNotListedAnswersWithEmptyTexts) {
  Gateway::Options o;
  o.types = "[]";
  Gateway gw(o);
  EXPECT_EQ(gw.signedPost("/parvalink/sendrawtransaction", R"("cointype":"BCC")").body,
            R"({"cointype":"BCC","errcode":35,"msg":"hexstring is null"})");
  EXPECT_EQ(gw.signedPost("/parvalink/sendcoins", R"("cointype":"LTC")").body, R"({"errcode":25,"mesage":""})");
}

// The listings that grow with the wallet are decoded as they stream: sent whole or in chunks, the
// same answer; cut short, the operation's failure, and the next one answered as ever.
const std::string kUnspent =
    R"({"result":[{"address":"a1","amount":0.1,"txid":"t1"},{"address":"a2","amount":0.25},{"address":"a1","amount":0.2}],)"
    R"("error":null,"id":null})";
// The a1 records, 0.1 and 0.2, are merged although a2 stands between them in the listing.
const std::string kUnspentAnswer =
    R"({"cointype":"BTC","errcode":0,"unspents":[{"Amount":0.3,"address":"a1"},{"Amount":0.25,"address":"a2"}]})";

// a1 lies at height 4 as above; a2, with 2 confirmations, would be at 10 - 2 + 1 = 9, and its
// blocktime 900 is past the 500 that getblock reports.
const std::string kSince =
    R"({"result":{"transactions":[)"
    R"({"address":"a1","amount":0.5,"vout":1,"confirmations":7,"blockhash":"b1","blocktime":400,"txid":"t1","timereceived":401},)"
    R"({"address":"a2","amount":0.7,"confirmations":2,"blockhash":"b2","blocktime":900,"txid":"t2"}],)"
    R"("lastblock":"b2"},"error":null,"id":null})";
const std::string kSinceAnswer =
    R"({"cointype":"LTC","errcode":0,"outputs":[{"address":"a1","confirmationheight":4,"confirmations":7,)"
    R"("confirmationtimestamp":401,"transactionid":"t1","value":0.5,"walletaddress":true}]})";  // LTC: no vout

TEST_F(Drivers, ListingsWholeOrInChunksTheSameAnswer) {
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

TEST_F(Drivers, ListingsAListingCutShortFailsThenTheNextIsAnswered) {
  // The cuts leave just the opening brace, half the text, and all but the closing brace. In the
  // last case every record has arrived, yet the answer must be the failure, not the sums gathered
  // so far.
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
