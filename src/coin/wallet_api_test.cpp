#include "coin/wallet_api.h"

#include <functional>
#include <type_traits>

#include <gtest/gtest.h>

#include "coin/coin_profiles.h"
#include "support/fake_daemon_names.h"
#include "support/secret_free_output.h"

namespace coin {
namespace {

using namespace testsupport::fake_daemon_names;

// The characters / ? # % @ have a meaning of their own in a URL, so a password that reached one
// unescaped would change how it parses.
constexpr const char* kPassword = "wallet-pa55/?#%@";

// Ties a coin's profile and traits to one name, which is both the key in wallets_ and the label in
// failure messages.
struct Coin {
  const char* name;
  const RpcProfile* rpc;
  const WalletTraits* traits;
};
const Coin kBTC{"BTC", &kBitcoinRpc, &kBitcoinWallet};
const Coin kBCC{"BCC", &kBucashRpc, &kBucashWallet};
const Coin kLTC{"LTC", &kLiteRpc, &kLiteWallet};
const Coin kZEC{"ZEC", &kZcashRpc, &kZcashWallet};

// A wallet call run for its traffic or its failure; the value is dropped, the error kept.
using WalletCall = std::function<boost::asio::awaitable<common::Result<void>>(WalletApi&)>;
// Wraps a lambda whose result may be text, a number or a list into one WalletCall type, so that
// calls with different results can share a table.
template <class F>
WalletCall call(F f) {
  // The captured f lives in the closure, not in the coroutine frame, so the WalletCall must stay
  // alive until its awaitable has finished. The tables hold it for the whole loop, which covers
  // that.
  return [f](WalletApi& w) -> boost::asio::awaitable<common::Result<void>> {
    auto r = co_await f(w);
    if (!r) {
      // Some wallet calls fail with an RpcError, others with an error that fail() takes as it is.
      // The choice has to be made at compile time, since the branch that does not fit the error
      // type would not compile.
      if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, RpcError>)
        co_return common::fail(r.error().Message);
      else
        co_return common::fail(r.error());
    }
    co_return common::Result<void>{};
  };
}

// One fake daemon, one wallet per coin pointed at it; what they print is captured for the whole
// test and never shows the password.
class WalletApiTest : public testsupport::SecretFreeOutputTest {
 protected:
  WalletApiTest() : SecretFreeOutputTest(kPassword) {}
  void SetUp() override {
    for (const Coin* c : {&kBTC, &kBCC, &kLTC, &kZEC}) {
      // The client sits behind a unique_ptr because the WalletApi below is built on *rpc: growing
      // the vector moves the pointers but not the clients. The reference rpc itself holds for this
      // round of the loop only, as the next emplace_back may move the element.
      auto& rpc = clients_.emplace_back(std::make_unique<RpcClient>(*c->rpc));
      rpc->InitRpcConfig("rpcuser", kPassword, "127.0.0.1", daemon_.port());
      wallets_.emplace(c->name, WalletApi(*rpc, *c->traits));
    }
    // Throws away whatever the setup printed, so that a test's first exact comparison sees its own
    // output alone.
    printed();
  }
  // at() throws for a name SetUp did not register, so a new Coin must also join the list there.
  WalletApi& wallet(const Coin& c) { return wallets_.at(c.name); }
  // Runs the call to its end on the coin's wallet; f is taken by reference and outlives the
  // awaitable it makes.
  common::Result<void> run(const Coin& c, const WalletCall& f) { return runAwait(f(wallet(c))); }

  // Members are destroyed in reverse order: the wallets first, then the clients they are built on,
  // and the daemon last. Keep this order when adding members.
  FakeDaemon daemon_;
  std::vector<std::unique_ptr<RpcClient>> clients_;
  std::map<std::string, WalletApi> wallets_;
};

// Compares the parameters as JSON text, so a number sent as a string, a changed order or a missing
// trailing argument fails the row. The block id "12", for instance, must go out quoted, while the
// height 100 must not.
TEST_F(WalletApiTest, SendsEachCallsParametersInOrderAndType) {
  struct Case {
    const Coin& coin;
    WalletCall run;
    std::string method, params;
  };
  // Captured by reference in a listunspent row below, so it has to be declared outside the table
  // and live as long as it.
  const std::vector<std::string> addrs = {"a1", "a2"};
  // Some rows pin down what the arguments do not suggest. getbalance sends "*" although the caller
  // passes "acct", and sendfrom carries two empty texts at its end. For listunspent an empty list
  // goes out as [] but an absent one as null. The four listsinceblock rows show that BTC alone
  // adds 1 and true.
  const Case cases[] = {
      {kBCC, call([](WalletApi& w) { return w.WalletNewAddr(); }), "getnewaddress", "null"},
      {kLTC, call([](WalletApi& w) { return w.WalletDumpPrivKey("La"); }), "dumpprivkey", R"(["La"])"},
      {kBTC, call([](WalletApi& w) { return w.WalleGetBalance("acct"); }), "getbalance", R"(["*"])"},
      {kZEC, call([](WalletApi& w) { return w.WalleGetUnconfirmedBalance("acct"); }), "getunconfirmedbalance", "null"},
      {kZEC, call([](WalletApi& w) { return w.WalletSendFromCoded("", "zaddr", 1.25, 1, ""); }), "sendfrom",
       R"(["","zaddr",1.25,1,"",""])"},
      {kBTC, call([](WalletApi& w) { return w.WalleGetBlockCount(); }), "getblockcount", "null"},
      {kLTC, call([](WalletApi& w) { return w.WalletSetTxFee(0.0001); }), "settxfee", "[0.0001]"},
      {kBCC, call([](WalletApi& w) { return w.WalletGetBlockHash(100); }), "getblockhash", "[100]"},
      {kBTC, call([](WalletApi& w) { return w.WalletGetBlockTime("h1"); }), "getblock", R"(["h1"])"},
      {kZEC, call([](WalletApi& w) { return w.WalletGetBlockHeight("h2"); }), "getblock", R"(["h2"])"},
      {kZEC, call([](WalletApi& w) { return w.WalletGetBlockinfo("12"); }), "getblock", R"(["12"])"},
      {kBTC, call([](WalletApi& w) { return w.ListSinceBlockRecords("h3"); }), "listsinceblock", R"(["h3",1,true])"},
      {kBCC, call([](WalletApi& w) { return w.ListSinceBlockRecords("h4"); }), "listsinceblock", R"(["h4"])"},
      {kLTC, call([](WalletApi& w) { return w.ListSinceBlockRecords("h5"); }), "listsinceblock", R"(["h5"])"},
      {kZEC, call([](WalletApi& w) { return w.ListSinceBlockRecords("h6"); }), "listsinceblock", R"(["h6"])"},
      {kLTC, call([](WalletApi& w) { return w.WalletInfo(); }), "getwalletinfo", "null"},
      {kBTC, call([](WalletApi& w) { return w.WalletImportAddress("1Addr", false); }), "importaddress",
       R"(["1Addr","",false])"},
      {kBTC, call([&addrs](WalletApi& w) { return w.Listunspent(addrs); }), "listunspent",
       R"([1,9999999,["a1","a2"]])"},
      {kBCC, call([](WalletApi& w) { return w.Listunspent(std::vector<std::string>{}); }), "listunspent",
       "[1,9999999,[]]"},
      {kBCC, call([](WalletApi& w) { return w.Listunspent(std::nullopt); }), "listunspent", "[1,9999999,null]"},
      {kLTC, call([](WalletApi& w) { return w.SendRawTransaction("00ff"); }), "sendrawtransaction", R"(["00ff"])"},
  };
  for (const Case& k : cases) {
    // Forgets the previous row's request; without this the count below would grow with the rows.
    daemon_.clear();
    // A null result decodes to the zero value of whatever type the call reads, so one answer
    // serves all the rows.
    daemon_.on(k.method, Answer::result("null"));
    EXPECT_TRUE(run(k.coin, k.run)) << k.method;
    auto sent = daemon_.requests();
    // Must be an ASSERT: sent[0] below would be out of range if nothing had been sent. It ends the
    // whole test, not just this row.
    ASSERT_EQ(sent.size(), 1u) << k.method;
    EXPECT_EQ(sent[0].method, k.method);
    EXPECT_EQ(sent[0].params, k.params) << k.coin.name << " " << k.method;
    // rfind with position 0 can match at the start only, which makes this a test for the prefix of
    // HTTP Basic authentication.
    EXPECT_EQ(sent[0].authorization.rfind("Basic ", 0), 0u);
  }
}

// Covers how a reply is judged: the error member outranks the result, and a JSON error in a status
// 500 body is still read and returned. The status line is printed besides, while a reply without a
// body gets an error text of its own.
TEST_F(WalletApiTest, DaemonAnswersBecomeValuesOrErrors) {
  struct Case {
    std::string what;
    Answer answer;
    std::string expectedError;  // empty: success
    std::string line;           // printed, exactly
  };
  // A "*" stands for text that is not pinned down: alone as the expected error it asks for some
  // failure, and at the end of a line it asks for the part before it as a prefix.
  const Case cases[] = {
      {"an error message wins over a present result",
       Answer::raw(200, R"({"result":"Laddr","error":{"code":-1,"message":"wallet locked"},"id":null})"),
       "wallet locked", ""},
      {"a null result is the zero value", Answer::raw(200, R"({"result":null,"error":null,"id":null})"), "", ""},
      {"status 500 with the daemon's error", Answer::error(-12, "Keypool ran out"), "Keypool ran out",
       " status code: 500 Internal Server Error\n"},
      {"status 401 without a body", Answer::empty(401), "response data is empty",
       " status code: 401 Unauthorized\nCall getnewaddress fail: response data is empty\n"},
      {"a body that is not JSON", Answer::raw(200, "<html>"), "*", "Unmarshal err : *"},
      {"a result of the wrong type", Answer::result("5"), "json: cannot unmarshal number into value of type string",
       "Unmarshal err : json: cannot unmarshal number into value of type string\n"},
  };
  for (const Case& k : cases) {
    // Registering the same method again puts the new row's answer in place of the last one.
    daemon_.on("getnewaddress", k.answer);
    auto r = runAwait(wallet(kLTC).WalletNewAddr());
    // Taken once and before the checks, since a second printed() would no longer return this text.
    std::string out = printed();
    if (k.expectedError.empty()) {
      // Compares the Result with a plain value, so a failed call does not pass as an empty
      // address.
      EXPECT_EQ(r, std::string()) << k.what;
    } else {
      ASSERT_FALSE(r) << k.what;
      if (k.expectedError != "*") {
        EXPECT_EQ(r.error(), k.expectedError) << k.what;
      }
    }
    // For "Unmarshal err : *" the star is cut off and the output has to begin with "Unmarshal err
    // : "; the parser's own wording may follow.
    if (k.line.ends_with("*"))
      EXPECT_EQ(out.rfind(k.line.substr(0, k.line.size() - 1), 0), 0u) << k.what << ": " << out;
    else
      EXPECT_EQ(out, k.line) << k.what;
  }
  // The same null rule for a call that gives a number: the block count reads 0 and is no error.
  daemon_.on("getblockcount", Answer::raw(200, R"({"result":null,"error":null,"id":null})"));
  EXPECT_EQ(runAwait(wallet(kBTC).WalleGetBlockCount()), 0u);
}

// A conflicted record (double-spent or replaced) and a block off the main chain count -1.
TEST_F(WalletApiTest, NegativeConfirmationsDecode) {
  // The count has to be decoded as signed. With an unsigned field the -1 would be a misfit, and a
  // misfit in one member fails the whole reply.
  daemon_.on("listsinceblock", Answer::result(R"({"transactions":[{"txid":"t","confirmations":-1}],"lastblock":"h"})"));
  daemon_.on("getblock", Answer::result(R"({"hash":"h","confirmations":-1,"height":3})"));
  auto listed = runAwait(wallet(kLTC).ListSinceBlockRecords("h"));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->at(0).Confirmations, -1);
  // The caller gets the height alone, yet the complete block record is decoded for it, so the -1
  // beside it must fit too.
  EXPECT_EQ(runAwait(wallet(kBCC).WalletGetBlockHeight("h")), 3u);
  // No output means that no decoding error was reported on the way.
  EXPECT_EQ(printed(), "");
}

// Litecoin's MWEB records name an output id in place of "vout" (a peg-out neither), and the
// integrating transaction comes as category "hogex".
TEST_F(WalletApiTest, MwebRecordsDecode) {
  // The three entries are an MWEB output, a hogex entry without an address, and a peg-out. Members
  // with no field in the record, such as "mweb_out", "pegout" and the "walletconflicts" array,
  // must be passed over without failing the entry.
  daemon_.on("listsinceblock", Answer::result(R"({"transactions":[
      {"address":"ltcmweb1qq","category":"receive","amount":2,"mweb_out":"ab01","confirmations":3,"blockhash":"b",
       "blocktime":400,"txid":"t1","time":399,"timereceived":399,"walletconflicts":[],"label":""},
      {"category":"hogex","amount":0,"confirmations":3,"blockhash":"b","blocktime":400,"txid":"t2","time":399,
       "timereceived":399},
      {"address":"Laddr","category":"send","amount":-1,"pegout":"cd02:0","fee":-0.0001,"confirmations":3,
       "blockhash":"b","blocktime":400,"txid":"t3","time":399,"timereceived":399}],"lastblock":"b"})"));
  auto records = runAwait(wallet(kLTC).ListSinceBlockRecords("h")).value();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Address, "ltcmweb1qq");
  // With no "vout" in the entry the field keeps its default, so 0 here does not prove that the
  // output index is 0.
  EXPECT_EQ(records[0].Vout, 0u);
  EXPECT_EQ(records[1].Category, "hogex");
  EXPECT_EQ(records[2].Amount, -1);
  EXPECT_EQ(printed(), "");
}

// Members recent daemons dropped read as zero: Bitcoin Core 30 has no balances, keypoololdest
// or hdseedid, 31 no paytxfee either; Litecoin Core no hdmasterkeyid.
TEST_F(WalletApiTest, WalletInfoWithoutDroppedMembersReadsZero) {
  // The daemon's reply and the exact text WalletInfo has to make of it, including key order and
  // number format.
  struct Case {
    const Coin& coin;
    std::string answer, reencoded;
  };
  // In the LTC row balance 1.5 and paytxfee 0.0001 come through, the missing keypoolsize is
  // written as 0, and the missing hdmasterkeyid as an empty text. The BTC rows have no
  // Hdmasterkeyid key at all, because the traits leave that field out.
  const Case cases[] = {
      {kBTC,
       R"({"walletname":"","walletversion":169900,"format":"sqlite","txcount":3,"keypoolsize":1000,)"
       R"("keypoolsize_hd_internal":1000,"paytxfee":0.00000000,"private_keys_enabled":true,"avoid_reuse":false,)"
       R"("scanning":false,"descriptors":true,"external_signer":false,"blank":false,"birthtime":1700000000,)"
       R"("flags":["descriptor_wallet"],"lastprocessedblock":{"hash":"h","height":7}})",
       R"({"Walletversion":169900,"Balance":0,"Unconfirmed_balance":0,"Immature_balance":0,"Txcount":3,)"
       R"("Keypoololdest":0,"Keypoolsize":1000,"Unlocked_until":0,"Paytxfee":0})"},
      {kBTC,
       R"({"walletname":"","walletversion":169900,"format":"sqlite","txcount":4,"keypoolsize":1000,)"
       R"("private_keys_enabled":true,"descriptors":true,"lastprocessedblock":{"hash":"h","height":7}})",
       R"({"Walletversion":169900,"Balance":0,"Unconfirmed_balance":0,"Immature_balance":0,"Txcount":4,)"
       R"("Keypoololdest":0,"Keypoolsize":1000,"Unlocked_until":0,"Paytxfee":0})"},
      {kLTC, R"({"walletname":"","walletversion":169900,"balance":1.5,"txcount":2,"paytxfee":0.0001})",
       R"({"Walletversion":169900,"Balance":1.5,"Unconfirmed_balance":0,"Immature_balance":0,"Txcount":2,)"
       R"("Keypoololdest":0,"Keypoolsize":0,"Unlocked_until":0,"Paytxfee":0.0001,"Hdmasterkeyid":""})"},
  };
  for (const Case& c : cases) {
    daemon_.on("getwalletinfo", Answer::result(c.answer));
    EXPECT_EQ(runAwait(wallet(c.coin).WalletInfo()), c.reencoded) << c.answer;
  }
  EXPECT_EQ(printed(), "");
}

// Per 1000 vbytes in coin, as configured, to per vbyte in base units: whole base units per 1000
// vbytes are what the daemons keep, so three decimals.
TEST(FeeRate, ConfiguredFeePerKvBInBaseUnitsPerVbyte) {
  // 0.000123456 coin is 12345.6 base units per 1000 vbytes, which rounds to 12346 and gives 12.346
  // per vbyte. 0.000000001 coin is 0.1 base units and rounds to 0, so a tiny fee can vanish.
  const std::pair<double, double> cases[] = {
      {0.0001, 10},     {0.001, 100}, {0.00001, 1}, {0.00012345, 12.345}, {0.000123456, 12.346}, {0.0000001, 0.01},
      {0.000000001, 0}, {1, 100000},  {0, 0},
  };
  // EXPECT_EQ compares the doubles exactly, so a result that is off in its last bit fails.
  for (auto [perKvB, perVbyte] : cases) EXPECT_EQ(feeRatePerVbyte(perKvB), perVbyte) << perKvB;
}

// An empty required argument must be refused before anything goes to the daemon. The printed label
// and the returned error are separate texts that differ in detail, such as "input address err:"
// against "input address error:", so both are compared in full.
TEST_F(WalletApiTest, InputChecksPrintTheirLabelAndSendNothing) {
  struct Case {
    WalletCall run;
    std::string label, error;
  };
  const Case cases[] = {
      {call([](WalletApi& w) { return w.WalletDumpPrivKey(""); }), "input address err:", "input address error:"},
      {call([](WalletApi& w) { return w.WalletSendFromCoded("", "", 1, 1, ""); }),
       "input tozcashaddress err:", "input tozcashaddress err"},
      {call([](WalletApi& w) { return w.WalletGetBlockTime(""); }), "input para err:", "input para err"},
      {call([](WalletApi& w) { return w.WalletGetBlockHeight(""); }), "input para err:", "input para err"},
      {call([](WalletApi& w) { return w.WalletGetBlockinfo(""); }), "input para err:", "input para err"},
      {call([](WalletApi& w) { return w.ListSinceBlockRecords(""); }), "input blockhash err:", "input blockhash err"},
      {call([](WalletApi& w) { return w.WalletImportAddress("", true); }),
       "Call WalletImportAddress address is null:", "address is null"},
      {call([](WalletApi& w) { return w.SendRawTransaction(""); }), "input para err:", "input para err"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(run(kBTC, k.run), common::fail(k.error));
    // Each refusal prints its label and a newline, nothing more; reading it here also empties the
    // capture for the next row.
    EXPECT_EQ(printed(), k.label + "\n");
  }
  // Checked once after the loop, as the list was never cleared: one request from any row would
  // show up here.
  EXPECT_TRUE(daemon_.requests().empty());
}

// Nothing answers at the target, so this covers the path where no reply exists. Both the transport
// and the wallet call print a line, and neither may show the user name or the password.
TEST_F(WalletApiTest, FailedExchangesPrintTheCallsLineWithoutCredentials) {
  uint16_t closedPort;
  {
    // Borrows a port from a daemon that is gone at the end of the block, which leaves a port
    // number with no daemon behind it.
    FakeDaemon gone;
    closedPort = gone.port();
  }
  // Separate clients are needed because those of the fixture point at the running daemon_.
  RpcClient btc(kBitcoinRpc), ltc(kLiteRpc);
  btc.InitRpcConfig("rpcuser", kPassword, "127.0.0.1", closedPort);
  ltc.InitRpcConfig("rpcuser", kPassword, "127.0.0.1", closedPort);
  printed();
  const std::string address = "127.0.0.1:" + std::to_string(closedPort);

  auto balance = runAwait(WalletApi(ltc, kLiteWallet).WalleGetBalance(""));
  ASSERT_FALSE(balance);
  // The error should tell the maintainer which host and port failed, but not the login that was
  // used.
  EXPECT_NE(balance.error().find(address), std::string::npos) << balance.error();
  EXPECT_EQ(balance.error().find("rpcuser"), std::string::npos);
  // The expected text is built from the returned error, so the printed lines and the error must
  // carry the same wording, whatever the system calls the failure.
  EXPECT_EQ(printed(), " send request fail: " + balance.error() + "\nCall getbalance fail: " + balance.error() + "\n");

  auto imported = runAwait(WalletApi(btc, kBitcoinWallet).WalletImportAddress("1Addr", false));
  ASSERT_FALSE(imported);
  // importaddress has a failure line of its own shape: two spaces after the name, the RPC package
  // named in it, and the address at the end.
  EXPECT_EQ(printed(), " send request fail: " + imported.error() +
                           "\nWalletImportAddress  call bitcoinRpc.RunCall fail: " + imported.error() + " 1Addr\n");
}

// Address A has three outputs of 0.1, whose sum in doubles is 0.30000000000000004; rounding to
// eight places brings it to 0.3.
TEST_F(WalletApiTest, ListunspentTotalsPerAddressRoundedToEightPlaces) {
  daemon_.on("listunspent", Answer::result(R"([{"address":"A","amount":0.1},{"address":"B","amount":0.2},
      {"address":"A","amount":0.1},{"address":"A","amount":0.1,"scriptPubKey":"76a9","spendable":true}])"));
  auto r = runAwait(wallet(kBTC).Listunspent(std::vector<std::string>{"A", "B"}));
  ASSERT_TRUE(r) << r.error();
  // Keyed by address, so the test does not depend on the order in which the totals come back.
  std::map<std::string, std::string> totals;
  for (const Value& o : *r) totals[o.find("address")->text()] = common::json::write(o).value();
  // The outputs' other members, such as "scriptPubKey", must not survive into a total, and
  // "Amount" is capitalized while "address" is not.
  EXPECT_EQ(totals, (std::map<std::string, std::string>{{"A", R"({"Amount":0.3,"address":"A"})"},
                                                        {"B", R"({"Amount":0.2,"address":"B"})"}}));

  // No outputs is a success with an empty list, not an error.
  daemon_.on("listunspent", Answer::result("[]"));
  auto none = runAwait(wallet(kBCC).Listunspent(std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(WalletApiTest, ReencodedRecordsFollowTheCoinsShape) {
  // One reply is read by two coins. It holds both "hdmasterkeyid" and "hdseedid": LTC writes the
  // first back, BTC neither. "Unlocked_until" is absent here and is still written, as 0.
  daemon_.on("getwalletinfo", Answer::result(R"({"walletname":"","walletversion":169900,"balance":1.5,
      "unconfirmed_balance":0,"immature_balance":50,"txcount":3,"keypoololdest":1700000000,"keypoolsize":1000,
      "paytxfee":0.0001,"hdmasterkeyid":"ab12","hdseedid":"cd34","scanning":false,"private_keys_enabled":true})"));
  EXPECT_EQ(
      runAwait(wallet(kLTC).WalletInfo()),
      R"({"Walletversion":169900,"Balance":1.5,"Unconfirmed_balance":0,"Immature_balance":50,"Txcount":3,)"
      R"("Keypoololdest":1700000000,"Keypoolsize":1000,"Unlocked_until":0,"Paytxfee":0.0001,"Hdmasterkeyid":"ab12"})");
  EXPECT_EQ(runAwait(wallet(kBTC).WalletInfo()),
            R"({"Walletversion":169900,"Balance":1.5,"Unconfirmed_balance":0,"Immature_balance":50,"Txcount":3,)"
            R"("Keypoololdest":1700000000,"Keypoolsize":1000,"Unlocked_until":0,"Paytxfee":0.0001})");

  // The listing's records: "abandoned" read for BTC and BCC only, "label" for all but ZEC.
  daemon_.on("listsinceblock", Answer::result(R"({"transactions":[{"address":"X","category":"receive","amount":0.5,
      "label":"L","vout":1,"confirmations":2,"abandoned":true,"txid":"T","walletconflicts":[]}],"lastblock":"H"})"));
  struct Case {
    const Coin& coin;
    bool abandoned;
    std::string label;
  };
  // The same entry for all four coins: it says abandoned and has label "L", so a false or an empty
  // text here comes from the traits and not from the data.
  for (const Case& c : {Case{kBTC, true, "L"}, Case{kBCC, true, "L"}, Case{kLTC, false, "L"}, Case{kZEC, false, ""}}) {
    auto records = runAwait(wallet(c.coin).ListSinceBlockRecords("h"));
    ASSERT_TRUE(records) << c.coin.name << ": " << records.error();
    ASSERT_EQ(records->size(), 1u) << c.coin.name;
    const Listtransactions& t = records->front();
    // The reply has no "blocktime", so the last element checks that it reads 0.
    EXPECT_EQ(std::tie(t.Address, t.Category, t.Amount, t.Vout, t.Confirmations, t.Txid, t.Blocktime),
              std::make_tuple("X", "receive", 0.5, 1u, 2, "T", 0u))
        << c.coin.name;
    EXPECT_EQ(t.Abandoned, c.abandoned) << c.coin.name;
    EXPECT_EQ(t.Label, c.label) << c.coin.name;
  }
}

TEST_F(WalletApiTest, ZcashBlockinfoReadsTheTextNonce) {
  // The nonce has 64 hex digits, a width no 64-bit number field could hold, and it comes as a JSON
  // string.
  daemon_.on("getblock", Answer::result(R"({"hash":"00ab","height":12,"time":1600000000,
      "nonce":"0000000000000000000000000000000000000000000000000000000000000021"})"));
  // The pair is the block's hash and time. The nonce is not returned, but it has to decode for the
  // call to succeed.
  EXPECT_EQ(runAwait(wallet(kZEC).WalletGetBlockinfo("12")), (std::pair<std::string, uint64_t>{"00ab", 1600000000}));
  // The other coins' nonce is a number: the same reply does not decode for them.
  EXPECT_FALSE(runAwait(wallet(kBTC).WalletGetBlockTime("00ab")));
  // Takes the output of the failed decode, whose wording is not checked here.
  printed();
}

}  // namespace
}  // namespace coin
