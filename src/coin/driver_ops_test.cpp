// The operations of the four drivers against a fake daemon: replies byte for byte, the requests
// the daemon sees, and the trace lines written.

#include <gtest/gtest.h>

#include "coin/driver_test_fixture.h"

namespace drivertest {
namespace {

using testsupport::Answer;
using tmpl::Operation;

// Joins the text in without escaping, so it suits texts that hold no quote or backslash. The
// replies are compared byte for byte, so the key has to be written "mesage"; err(31, "x") gives
// {"errcode":31,"mesage":"x"}.
std::string err(int code, const std::string& text) {
  return "{\"errcode\":" + std::to_string(code) + ",\"mesage\":\"" + text + "\"}";
}

// Picks the expectations on which BTC and BCC agree against LTC and ZEC: the key of the transfer
// reply, the vout member of a listed output, and whether a refused block lookup fails the whole
// query.
bool isBitcoinLike(const CoinCase& c) { return c.type == "BTC" || c.type == "BCC"; }

using Ops = DriverTest;
// GoogleTest ties a TEST_P to its instantiation by the suite name as written, so each alias of the
// one fixture can run over its own list of coins.
INSTANTIATE_TEST_SUITE_P(Coins, Ops, testing::ValuesIn(allCoins()), coinName);
using UnspentOps = DriverTest;  // served by BTC and BCC
INSTANTIATE_TEST_SUITE_P(Coins, UnspentOps, testing::ValuesIn(coinsOf({"BTC", "BCC"})), coinName);
using RawOps = DriverTest;  // served by BTC, BCC and LTC
INSTANTIATE_TEST_SUITE_P(Coins, RawOps, testing::ValuesIn(coinsOf({"BTC", "BCC", "LTC"})), coinName);
using UnservedOps = DriverTest;
// LTC is in this list and in that of RawOps: it serves the raw broadcast but not the unspent
// listing, so the test on this suite has to ask for the coin before it tries the broadcast.
INSTANTIATE_TEST_SUITE_P(Coins, UnservedOps, testing::ValuesIn(coinsOf({"LTC", "ZEC"})), coinName);
using WalletAddressOps = DriverTest;  // addresses from the daemon's wallet
// BTC is left out because its address creation works from an extended key, as the BitcoinAddress
// test below shows by its refusal.
INSTANTIATE_TEST_SUITE_P(Coins, WalletAddressOps, testing::ValuesIn(coinsOf({"BCC", "LTC", "ZEC"})), coinName);

// ---- chain height ----------------------------------------------------------------------------

TEST_P(Ops, ChainHeightAnswersTheBlockCountWhateverTheBody) {
  daemon.on("getblockcount", Answer::result("42"));
  EXPECT_EQ(call(Operation::ChainHeight, R"({"x":[1,2],"starth":9})"), R"({"errcode":0,"height":42})");
  // A height of 0 is an ordinary answer, with errcode 0, and must not be taken for a missing
  // result.
  daemon.on("getblockcount", Answer::result("0"));
  EXPECT_EQ(call(Operation::ChainHeight), R"({"errcode":0,"height":0})");
  EXPECT_EQ(daemon.requestsFor("getblockcount")[0].params, "null");
}

TEST_P(Ops, ChainHeightFailureIsCode31WithTheCauseTraced) {
  // The daemon's own message goes to the trace, while the client gets the fixed text for code 31
  // with the coin's prefix. The two checks below hold these apart.
  daemon.on("getblockcount", Answer::error(-28, "Loading block index"));
  auto r = call(Operation::ChainHeight);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), err(31, coin().p + "获取当前区块链的高度出错"));
  EXPECT_EQ(traceMessages(out),
            std::vector<std::string>{"ERROR|" + coin().p + " get current block count error:Loading block index"});
}

// ---- balance ---------------------------------------------------------------------------------

TEST_P(Ops, BalanceRepliesBothNumbersInTheWriterForm) {
  // One satoshi shows the number form: the daemon's 0.00000001 comes back as 1e-8, while 0.3 keeps
  // its plain form. The members stand in byte order of their names, so a new member would go in by
  // name, not at the end.
  daemon.on("getbalance", Answer::result("0.00000001"));
  daemon.on("getunconfirmedbalance", Answer::result("0.3"));
  EXPECT_EQ(call(Operation::CoinBalance), R"({"confirmedbalance":1e-8,"errcode":0,"exact":0,"unconfirmed":0.3})");
  EXPECT_EQ(daemon.requestsFor("getbalance")[0].params, R"(["*"])");
  EXPECT_EQ(daemon.requestsFor("getunconfirmedbalance")[0].params, "null");
  EXPECT_TRUE(traces(out).empty());
}

// The confirmed balance is asked for first, and its failure ends the operation with code 27 before
// the unconfirmed one is requested.
TEST_P(Ops, BalanceFailuresAreCodes27And28) {
  daemon.on("getbalance", Answer::error(-1, "down"));
  daemon.on("getunconfirmedbalance", Answer::result("0"));
  auto r = call(Operation::CoinBalance);
  EXPECT_EQ(r.error(), err(27, coin().p + "获取已确认余额出错"));
  EXPECT_EQ(traceMessages(out), std::vector<std::string>{"ERROR|" + coin().p + "GetBalance err:down"});
  EXPECT_TRUE(daemon.requestsFor("getunconfirmedbalance").empty());

  // With the first call now answered, the failure of the second still fails the whole reply: the
  // 12.5 already fetched is not handed out beside an error.
  daemon.on("getbalance", Answer::result("12.5"));
  daemon.on("getunconfirmedbalance", Answer::error(-1, "gone"));
  r = call(Operation::CoinBalance);
  EXPECT_EQ(r.error(), err(28, coin().p + "获取未确认的余额出错"));
  EXPECT_EQ(traceMessages(out), std::vector<std::string>{"ERROR|" + coin().p + "GetUnconfirmedBalance err:gone"});
}

// ---- transfer --------------------------------------------------------------------------------

TEST_P(Ops, TransferSendsTheParsedAmountAndRepliesTheId) {
  // The amount comes in as the text "0.3" and goes out as the JSON number 0.3. The id comes back
  // inside a list, under a key that depends on the coin.
  daemon.on("sendfrom", Answer::result(R"("tx-1")"));
  std::string key = isBitcoinLike(coin()) ? "transcationids" : "transactionid";
  EXPECT_EQ(call(Operation::TransferAccounts, R"({"amount":"0.3","address":"addr-1"})"),
            R"({"errcode":0,"msg":"ok",")" + key + R"(":["tx-1"]})");
  EXPECT_EQ(daemon.requestsFor("sendfrom")[0].params, R"(["","addr-1",0.3,1,"",""])");
}

// One refused transfer: the client's body, what the fake would answer to sendfrom, and the code
// and trace that must result.
struct TransferCase {
  std::string body;
  Answer answer;
  int code;
  std::string trace;  // after the coin's prefix
};

TEST_P(Ops, TransferRefusals) {
  // Code 25 is for an amount that is absent or not a text, 23 for a text that does not parse or an
  // answer without an id, and 26 for the daemon's refusal. The first four rows pair a bad amount
  // with a good daemon answer, so their refusal has to come from the driver. 1e400 is well formed
  // but beyond the range of a double, hence its own message.
  const TransferCase cases[] = {
      {R"({"amount":0.3,"address":"a"})", Answer::result(R"("t")"), 25, "amount illeagal"},
      {R"({"address":"a"})", Answer::result(R"("t")"), 25, "amount illeagal"},
      {R"({"amount":"abc","address":"a"})", Answer::result(R"("t")"), 23,
       R"(inner json error:strconv.ParseFloat: parsing "abc": invalid syntax)"},
      {R"({"amount":"1e400","address":"a"})", Answer::result(R"("t")"), 23,
       R"(inner json error:strconv.ParseFloat: parsing "1e400": value out of range)"},
      {R"({"amount":"0.1","address":"a"})", Answer::error(-6, "Insufficient funds"), 26,
       "Send coin error:Insufficient funds"},
      {R"({"amount":"0.1","address":"a"})", Answer::result("null"), 23, "transactionid is null error:"},
  };
  for (const TransferCase& c : cases) {
    daemon.on("sendfrom", c.answer);
    auto r = call(Operation::TransferAccounts, c.body);
    ASSERT_FALSE(r) << c.body;
    // The text follows from the code alone, so a row with a code other than 25 or 26 is expected
    // to carry the text of code 23.
    EXPECT_EQ(r.error(), err(c.code, coin().p + (c.code == 25   ? "传入的转账金额不合法"
                                                 : c.code == 26 ? "发送数字币出错"
                                                                : "内部错误")))
        << c.body;
    EXPECT_EQ(traceMessages(out), std::vector<std::string>{"ERROR|" + coin().p + c.trace}) << c.body;
  }
}

// The text "inf" parses as a number, so it gets past the check that gives code 23 and is stopped
// later, as a missing or empty address is. The fake would accept a sendfrom, so the empty request
// list at the end proves that the driver stopped these itself.
TEST_P(Ops, TransferOfInfinityOrWithoutAddressFailsInTheWalletCallWithCode26) {
  daemon.on("sendfrom", Answer::result(R"("t")"));
  for (const char* b :
       {R"({"amount":"inf","address":"a"})", R"({"amount":"0.1","address":""})", R"({"amount":"0.1"})"}) {
    auto r = call(Operation::TransferAccounts, b);
    EXPECT_EQ(r.error(), err(26, coin().p + "发送数字币出错")) << b;
  }
  EXPECT_TRUE(daemon.requestsFor("sendfrom").empty());
}

// ---- transaction information -----------------------------------------------------------------

// A listing of four records: a payment in block b1 of 1e-8, one after the window, an outgoing one
// and one in no block. The fake answers every getblock alike: time 500, height 4.
const char* kListing = R"({"transactions":[
  {"address":"a1","amount":0.00000001,"vout":1,"confirmations":7,"blockhash":"b1","blocktime":400,"txid":"t1","timereceived":401},
  {"address":"a2","amount":2,"vout":0,"confirmations":1,"blockhash":"b2","blocktime":600,"txid":"t2","timereceived":601},
  {"address":"a3","amount":-0.5,"vout":2,"confirmations":7,"blockhash":"b1","blocktime":400,"txid":"t3","timereceived":402},
  {"address":"a4","amount":0.5,"vout":0,"confirmations":0,"blockhash":"","blocktime":0,"txid":"t4","timereceived":700}
],"lastblock":"b2"})";

// Gives each test a daemon that answers all the calls of a window query, so that a test replaces
// just the answer it is about.
class TransInfoOps : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    answerTheWindow();
  }
  // The daemon's answers for a chain of 10 blocks and the four records (set again by a case that
  // had one of them refused).
  void answerTheWindow() {
    // Ten blocks put the usual window of 3 to 5 well inside the chain, so that no height is
    // clamped unless a test asks for it.
    daemon.on("getblockcount", Answer::result("10"));
    daemon.on("getblockhash", Answer::result(R"("h")"));
    // The time 500 lies between the block times 400 and 600 of the listing, which puts t1 and t3
    // inside the window and t2 outside. The height 4 is what each kept record shows as its
    // confirmationheight.
    daemon.on("getblock", Answer::result(R"({"hash":"h","height":4,"time":500})"));
    daemon.on("listsinceblock", Answer::result(kListing));
  }
  // Zcash finds a block by passing the height as a text to getblock; the other three ask
  // getblockhash with an integer first.
  bool zcash() const { return coin().type == "ZEC"; }
  // The heights the block lookups asked for, in order: getblockhash's integers, or Zcash's texts.
  std::vector<std::string> blockLookups() const {
    std::vector<std::string> p;
    // Zcash uses getblock for heights and for the hashes of records alike, so the method alone
    // does not tell them apart. The character test does: ["2"] consists of brackets, quotes and
    // digits and is kept, while ["b1"] has a letter and is dropped.
    for (const auto& r : daemon.requests())
      if (r.method == (zcash() ? "getblock" : "getblockhash") &&
          r.params.find_first_not_of("[\"]0123456789") == std::string::npos)
        p.push_back(r.params);
    return p;
  }
  // Builds one expected output record. The value is given as text so that the number form, such as
  // 1e-8, is checked too, and vout is added for BTC and BCC alone.
  std::string entry(const std::string& addr, const std::string& value, int vout, int conf, int stamp,
                    const std::string& txid) const {
    std::string e = R"({"address":")" + addr + R"(","confirmationheight":4,"confirmations":)" + std::to_string(conf) +
                    R"(,"confirmationtimestamp":)" + std::to_string(stamp) + R"(,"transactionid":")" + txid +
                    R"(","value":)" + value;
    if (isBitcoinLike(coin())) e += ",\"vout\":" + std::to_string(vout);
    return e + R"(,"walletaddress":true})";
  }
};
INSTANTIATE_TEST_SUITE_P(Coins, TransInfoOps, testing::ValuesIn(allCoins()), coinName);

// Of the four records, t1 is kept by every coin, t2 falls out because its block time 600 is past
// the end block's 500, t3 is dropped by BTC for its negative amount, and t4 has no block to look
// up.
TEST_P(TransInfoOps, WindowKeepsRecordsUpToTheEndBlockTime) {
  auto r = call(Operation::TransInfo, R"({"starth":3,"endh":5})");
  std::string outgoing = entry("a3", "-0.5", 2, 7, 402, "t3");
  std::string outputs = entry("a1", "1e-8", 1, 7, 401, "t1") + (coin().type == "BTC" ? "" : "," + outgoing);
  EXPECT_EQ(r, R"({"cointype":")" + coin().type + R"(","errcode":0,"outputs":[)" + outputs + "]}");
  // The start is looked up one block early, 2 for a starth of 3, because listsinceblock lists what
  // came after the block it is given. Asking from block 3 would lose the payments in block 3
  // itself. The end block is looked up for its time.
  if (zcash())
    EXPECT_EQ(blockLookups(), (std::vector<std::string>{R"(["2"])", R"(["5"])"}));
  else
    EXPECT_EQ(blockLookups(), (std::vector<std::string>{"[2]", "[5]"}));
  // The further arguments for BTC are one confirmation and the inclusion of watch-only addresses.
  // Without the latter the daemon would leave out payments to addresses that it merely watches.
  EXPECT_EQ(daemon.requestsFor("listsinceblock")[0].params, coin().type == "BTC" ? R"(["h",1,true])" : R"(["h"])");

  // The record in no block is passed over by every coin, with the lookup's refusal traced.
  std::vector<std::string> expected;
  // The trace lines follow the order of the listing: BTC notes the outgoing t3 before the lookup
  // for t4 is refused. The late t2 leaves no line.
  if (coin().type == "BTC") expected.push_back("DEBUG|listtransaction.Address:a3,value:-0.5,txid:t3");
  expected.push_back(std::string("ERROR|") + (zcash() ? "zcash " : "") + "WalletGetBlockHeight error:input para err");
  EXPECT_EQ(traceMessages(out), expected);
}

// Records the listing holds beside one plain payment: each is left out or kept, the query answers.
TEST_P(TransInfoOps, ConflictedAndMwebRecordsInTheWindow) {
  // A record to put in the listing, and whether the reply should hold it.
  struct Case {
    std::string what, record;
    bool kept;
  };
  const Case cases[] = {
      {"conflicted, in no block",
       R"({"address":"c1","amount":0.7,"vout":0,"confirmations":-1,"txid":"tc","time":300,"timereceived":300,)"
       R"("walletconflicts":["t1"]})",
       false},
      {"conflicted, naming a block",
       R"({"address":"c2","amount":0.7,"vout":0,"confirmations":-3,"blockhash":"b1","blocktime":400,"txid":"tc",)"
       R"("timereceived":300})",
       false},
      {"an MWEB output",
       R"({"address":"ltcmweb1q","category":"receive","amount":0.7,"mweb_out":"ab01","confirmations":7,)"
       R"("blockhash":"b1","blocktime":400,"txid":"tm","timereceived":402})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plain payment stands after the record under test, so a driver that gave up at the first
    // record would lose it and fail the comparison.
    daemon.on("listsinceblock",
              Answer::result(R"({"transactions":[)" + c.record +
                             R"(,{"address":"a1","amount":0.00000001,"vout":1,"confirmations":7,)"
                             R"("blockhash":"b1","blocktime":400,"txid":"t1","timereceived":401}]})"));
    // Forgets the requests of the previous case, so that the count of lookups below belongs to
    // this case alone. The answers set above stay in force.
    daemon.clear();
    auto r = call(Operation::TransInfo, R"({"starth":3,"endh":5})");
    std::string outputs = entry("a1", "1e-8", 1, 7, 401, "t1");
    // The MWEB record has no vout member, and BTC and BCC report it as 0.
    if (c.kept) outputs = entry("ltcmweb1q", "0.7", 0, 7, 402, "tm") + "," + outputs;
    EXPECT_EQ(r, R"({"cointype":")" + coin().type + R"(","errcode":0,"outputs":[)" + outputs + "]}");
    // A conflicted record is passed over as a record in no block is: its block is never asked for.
    size_t heightLookups = 0;
    // Counts the lookups of block b1 by its hash. The plain payment makes one and a kept record
    // makes a second, since each record asks for itself; a conflicted record adds none, even when
    // it names b1.
    for (const auto& q : daemon.requestsFor("getblock")) heightLookups += q.params == R"(["b1"])";
    EXPECT_EQ(heightLookups, c.kept ? 2u : 1u);
    if (!c.kept) {
      EXPECT_EQ(traceMessages(out).back(),
                std::string("ERROR|") + (zcash() ? "zcash " : "") + "WalletGetBlockHeight error:input para err");
    }
  }
}

// With 10 blocks, a start of 20 becomes 10 and is looked up one block early as 9, and an end of 30
// becomes 10. Each clamped height leaves a DEBUG line, the start's before the end's.
TEST_P(TransInfoOps, HeightsAreClampedToTheBlockCount) {
  call(Operation::TransInfo, R"({"starth":20,"endh":30})");
  std::vector<std::string> lookups =
      zcash() ? std::vector<std::string>{R"(["9"])", R"(["10"])"} : std::vector<std::string>{"[9]", "[10]"};
  EXPECT_EQ(blockLookups(), lookups);
  auto m = traceMessages(out);
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[0], "DEBUG|" + coin().p + "startheight:20 >  blockcount:10");
  EXPECT_EQ(m[1], "DEBUG|" + coin().p + "endheight:30 >  blockcount:10");
}

// A start that is missing, a text or negative is taken as 1, so the block looked up is 0. The
// query goes on rather than being refused.
TEST_P(TransInfoOps, UnreadableStartCountsFromBlockOne) {
  for (const char* b : {R"({"endh":5})", R"({"starth":"3","endh":5})", R"({"starth":-3,"endh":5})"}) {
    daemon.clear();
    call(Operation::TransInfo, b);
    EXPECT_EQ(blockLookups().at(0), zcash() ? R"(["0"])" : "[0]") << b;
    auto m = traceMessages(out);
    // The other coins trace the replaced start before anything else. For Zcash the first line is
    // already an error, which shows that the replacement itself leaves no trace there.
    if (zcash())
      EXPECT_EQ(m.at(0).rfind("ERROR|", 0), 0u) << b;  // no zero-start line
    else
      EXPECT_EQ(m.at(0), "DEBUG|" + coin().p + "input para  err:0") << b;
  }
}

TEST_P(TransInfoOps, EmptyWindowRepliesAnEmptyList) {
  // No records must still give an outputs member holding [], not null and not a missing member.
  daemon.on("listsinceblock", Answer::result(R"({"transactions":[],"lastblock":"h"})"));
  EXPECT_EQ(call(Operation::TransInfo, R"({"starth":1,"endh":1})"),
            R"({"cointype":")" + coin().type + R"(","errcode":0,"outputs":[]})");
}

TEST_P(TransInfoOps, RefusedHeightOfANamedBlockFailsLiteAndZcashOnly) {
  // The block lookups of the window succeed; only the record's height lookup, getblock of its
  // block b1, is refused.
  daemon.on("listsinceblock", Answer::result(R"({"transactions":[
    {"address":"a1","amount":1,"blockhash":"b1","blocktime":400,"txid":"t1"}],"lastblock":"b1"})"));
  // An answer tied to these parameters goes before the general one for getblock, so the window's
  // own lookups still succeed.
  daemon.on("getblock", R"(["b1"])", Answer::error(-5, "Block not found"));
  auto r = call(Operation::TransInfo, R"({"starth":3,"endh":5})");
  // Makes sure that the query got as far as the record's block; otherwise the replies below could
  // come from an earlier failure.
  ASSERT_EQ(daemon.requestsFor("getblock").back().params, R"(["b1"])");

  // BTC and BCC skip the record and answer with what is left, here nothing, whereas LTC and ZEC
  // fail the whole query. The trace line is the same either way.
  if (isBitcoinLike(coin()))
    EXPECT_EQ(r, R"({"cointype":")" + coin().type + R"(","errcode":0,"outputs":[]})");
  else
    EXPECT_EQ(r.error(), err(32, coin().p + "获取区块链信息出错"));
  EXPECT_EQ(traceMessages(out).back(),
            std::string("ERROR|") + (zcash() ? "zcash " : "") + "WalletGetBlockHeight error:Block not found");
}

// One refused call of the window query. The list of coins is a plain text searched for the coin's
// type, so one method can have different rows for different coins.
struct TransInfoFailure {
  std::string method;  // the call the daemon refuses
  std::string coins;   // the coins that make that call
  int code;
  std::string trace;  // after the coin's prefix, for the error "boom"
};

TEST_P(TransInfoOps, FailuresOfTheWindowCalls) {
  // getblock has two rows because Zcash meets it first for the start block and the others first
  // for the end block. The trace names the height the client asked for, startH:3, although the
  // block looked up is 2.
  const TransInfoFailure cases[] = {
      {"getblockcount", "BTC BCC LTC ZEC", 31, "WalleGetBlockCount  err:boom"},
      {"getblockhash", "BTC BCC LTC", 32, "WalletGetBlockHash startH:3 err:boom"},
      {"getblock", "BTC BCC LTC", 32, "WalletGetBlockTime endH:5 err:boom"},
      {"getblock", "ZEC", 32, "GetBlockinfo startH:3 err:boom"},
      {"listsinceblock", "BTC BCC LTC ZEC", 24, "WalleListSinceBlock err:boom"},
  };
  for (const TransInfoFailure& c : cases) {
    if (c.coins.find(coin().type) == std::string::npos) continue;
    // Undoes the refusal of the row before; without it, an earlier call would keep failing and
    // hide the one under test.
    answerTheWindow();
    daemon.on(c.method, Answer::error(-1, "boom"));
    auto r = call(Operation::TransInfo, R"({"starth":3,"endh":5})");
    std::string text = c.code == 31   ? "获取当前区块链的高度出错"
                       : c.code == 32 ? "获取区块链信息出错"
                                      : "获取交易信息出错";
    EXPECT_EQ(r.error(), err(c.code, coin().p + text)) << c.method;
    EXPECT_EQ(traceMessages(out).back(), "ERROR|" + coin().p + c.trace) << c.method;
  }
}

// With a block count of 0 the window has no block to start from: the refused lookup gives code 32,
// not an empty list.
TEST_P(TransInfoOps, ChainOfNoBlocksIsCode32) {
  daemon.on("getblockcount", Answer::result("0"));
  daemon.on(zcash() ? "getblock" : "getblockhash", Answer::error(-8, "Block height out of range"));
  EXPECT_EQ(call(Operation::TransInfo, R"({"starth":1,"endh":1})").error(), err(32, coin().p + "获取区块链信息出错"));
}

// ---- unspent listing -------------------------------------------------------------------------

TEST_P(UnspentOps, UnspentListingOfBitcoinLikeCoins) {
  // Three outputs of 0.1 added as doubles give 0.30000000000000004, yet the reply must read 0.3.
  // The address a2 has no outputs and so gets no entry, not one of zero.
  daemon.on("listunspent", Answer::result(R"([
    {"txid":"x","vout":0,"address":"a1","amount":0.1,"confirmations":3},
    {"txid":"y","vout":1,"address":"a1","amount":0.1,"confirmations":3},
    {"txid":"z","vout":0,"address":"a1","amount":0.1,"confirmations":2}])"));
  EXPECT_EQ(call(Operation::ListUnspent, R"({"address":["a1","a2"]})"),
            R"({"cointype":")" + coin().type + R"(","errcode":0,"unspents":[{"Amount":0.3,"address":"a1"}]})");
  // The reply follows the daemon's listing, not the request: a9 gets its total although the body
  // names no address.
  daemon.on("listunspent", Answer::result(R"([{"address":"a9","amount":0.00000001}])"));
  EXPECT_EQ(call(Operation::ListUnspent, R"({"address":[]})"),
            R"({"cointype":")" + coin().type + R"(","errcode":0,"unspents":[{"Amount":1e-8,"address":"a9"}]})");
  daemon.on("listunspent", Answer::result("[]"));
  EXPECT_EQ(call(Operation::ListUnspent, R"({"address":[null]})"),
            R"({"cointype":")" + coin().type + R"(","errcode":0,"unspents":[]})");
  // The requests are kept in the order of the calls: two addresses, an empty list, and a null
  // element, which is sent as an empty text. The numbers 1 and 9999999 are the least and the most
  // confirmations, so unconfirmed outputs are not asked for.
  auto sent = daemon.requestsFor("listunspent");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].params, R"([1,9999999,["a1","a2"]])");
  EXPECT_EQ(sent[1].params, R"([1,9999999,[]])");
  EXPECT_EQ(sent[2].params, R"([1,9999999,[""]])");
}

// Elements are counted from 0, so the 5 after "x" is element 1. Unlike the null accepted above, a
// number refuses the whole list, and the good address beside it is not asked for either.
TEST_P(UnspentOps, UnspentListingRefusesMalformedListsWithoutAskingTheDaemon) {
  daemon.on("listunspent", Answer::result("[]"));
  const std::pair<const char*, const char*> cases[] = {
      {R"({"address":["x",5]})", R"(element 1 of "address" is not a text)"},
      {R"({"address":"x"})", R"(member "address" is not a list)"},
      {R"({})", R"(member "address" is missing)"},
  };
  for (auto [b, why] : cases) {
    EXPECT_EQ(call(Operation::ListUnspent, b).error(), err(33, " 获取未使用的交易输出失败")) << b;
    EXPECT_EQ(traceMessages(out), std::vector<std::string>{std::string("ERROR|  input parm error:") + why}) << b;
  }
  EXPECT_TRUE(daemon.requests().empty());

  // A refusal by the daemon gives the client the same code and text as a malformed list; the trace
  // line is what tells them apart.
  daemon.on("listunspent", Answer::error(-5, "Invalid address"));
  EXPECT_EQ(call(Operation::ListUnspent, R"({"address":["bad"]})").error(), err(33, " 获取未使用的交易输出失败"));
  EXPECT_EQ(traceMessages(out), std::vector<std::string>{"ERROR|  get listunspent:Invalid address"});
}

// ---- raw broadcast ---------------------------------------------------------------------------

struct RawCodes {
  // The codes for a body without usable data and for a transaction the daemon refuses, each with
  // its text below.
  int empty, refused;
  std::string emptyText, refusedText;
};

// The numbers overlap between coins: 34 is a refused broadcast for BTC and BCC but missing data
// for LTC. The refusal texts of BTC and BCC differ by one leading space, which the byte comparison
// checks.
RawCodes rawCodes(const std::string& type) {
  if (type == "BTC") return {35, 34, "传入参数错误", "发送原始交易信息出错"};
  if (type == "BCC") return {35, 34, "传入参数错误", " 发送原始交易信息出错"};
  return {34, 33, "lite 传入参数错误", "lite 发送原始交易信息出错"};
}

// Raw broadcast errors name the coin and put the text under "msg", unlike the replies that err
// builds.
std::string rawReply(const std::string& type, int code, const std::string& msg) {
  return R"({"cointype":")" + type + R"(","errcode":)" + std::to_string(code) + R"(,"msg":")" + msg + "\"}";
}

TEST_P(RawOps, RawBroadcast) {
  RawCodes codes = rawCodes(coin().type);
  // Data that is missing, null, not a text or empty is treated alike: the error for empty data, no
  // trace line, and nothing sent to the daemon.
  for (const char* b : {"{}", R"({"data":null})", R"({"data":123})", R"({"data":""})"}) {
    EXPECT_EQ(call(Operation::SendRawTransaction, b).error(), rawReply(coin().type, codes.empty, codes.emptyText)) << b;
    EXPECT_TRUE(traces(out).empty());
  }
  EXPECT_TRUE(daemon.requests().empty());

  daemon.on("sendrawtransaction", Answer::error(-22, "TX decode failed"));
  EXPECT_EQ(call(Operation::SendRawTransaction, R"({"data":"00"})").error(),
            rawReply(coin().type, codes.refused, codes.refusedText));
  EXPECT_EQ(traceMessages(out), std::vector<std::string>{"ERROR| SendRawTransaction err:TX decode failed"});

  // On success the id is a plain text under "transactionids", not a list as in a transfer, and the
  // message is "OK" in capitals.
  daemon.on("sendrawtransaction", Answer::result(R"("txid-9")"));
  EXPECT_EQ(call(Operation::SendRawTransaction, R"({"data":"0100"})"),
            R"({"cointype":")" + coin().type + R"(","errcode":0,"msg":"OK","transactionids":"txid-9"})");
  EXPECT_EQ(daemon.requestsFor("sendrawtransaction").back().params, R"(["0100"])");
}

TEST_P(UnservedOps, UnservedOperationsReplyAnEmptyDocumentAndAskNothing) {
  // Both calls are given good answers, so a driver that did forward the operation would show it in
  // the reply as well as in the request list.
  daemon.on("listunspent", Answer::result("[]"));
  daemon.on("sendrawtransaction", Answer::result(R"("t")"));
  EXPECT_EQ(call(Operation::ListUnspent, R"({"address":["a"]})"), "");
  if (coin().type == "ZEC") {
    EXPECT_EQ(call(Operation::SendRawTransaction, R"({"data":"00"})"), "");
  }
  EXPECT_TRUE(daemon.requests().empty());
  EXPECT_TRUE(traces(out).empty());
}

// ---- address creation ------------------------------------------------------------------------

TEST_P(WalletAddressOps, AddressFromTheDaemonWalletCarriesItsKeyToTheReplyOnly) {
  daemon.on("getnewaddress", Answer::result(R"("addr-7")"));
  daemon.on("dumpprivkey", Answer::result(R"("KySecretKey123")"));
  EXPECT_EQ(call(Operation::CreateAddress, "{}"), R"({"address":"addr-7","errcode":0,"privkey":"KySecretKey123"})");
  // The private key belongs in the reply to the client and must not appear in anything the driver
  // prints.
  EXPECT_EQ(out.find("KySecretKey123"), std::string::npos);
  EXPECT_EQ(daemon.requestsFor("dumpprivkey")[0].params, R"(["addr-7"])");
}

TEST_P(WalletAddressOps, AddressCreationFailures) {
  std::string newAddrTrace = coin().type == "ZEC" ? "zcash  get new t-address error:Keypool ran out"
                                                  : coin().p + " get new address error:Keypool ran out";
  // One failed creation. An empty trace means that the wording is not checked, but one ERROR line
  // is still required.
  struct Case {
    Answer newAddr, dump;
    int code;
    std::string text, trace;
  } cases[] = {
      {Answer::error(-12, "Keypool ran out"), Answer::result(R"("k")"), 29, "获取地址出错", newAddrTrace},
      {Answer::result(R"("")"), Answer::result(R"("k")"), 23, "内部错误", ""},
      {Answer::result(R"("a")"), Answer::error(-13, "Wallet locked"), 30, "获取私钥出错",
       coin().p + "dump private key error:Wallet locked"},
      {Answer::result(R"("a")"), Answer::result("null"), 23, "内部错误", ""},
  };
  // An empty address or a null key is an answer without an error, yet it must end as code 23
  // rather than as a success with a blank member.
  for (const Case& c : cases) {
    daemon.on("getnewaddress", c.newAddr);
    daemon.on("dumpprivkey", c.dump);
    EXPECT_EQ(call(Operation::CreateAddress).error(), err(c.code, coin().p + c.text));
    auto t = traces(out);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].level, "ERROR");
    if (!c.trace.empty()) {
      EXPECT_EQ(t[0].message, c.trace);
    }
  }
}

TEST(BitcoinAddress, RefusedWhileNoExtendedKeyIsInUse) {
  // The driver is made but initconfig is not run, so it has neither an extended key nor its table
  // of texts.
  auto driver = coinCase("BTC").make();
  testsupport::CapturedOutput captured;
  auto r = run(driver->CreateAddress(body("{}")));
  std::string out = captured.take();
  EXPECT_EQ(r.error(), "{\"errcode\":23,\"mesage\":\"\"}");  // never set up: empty table text
  EXPECT_EQ(traceMessages(out), std::vector<std::string>{"ERROR| CreateAddressFromHdWallet PubKey is null!"});
}

// ---- a driver that was never set up ----------------------------------------------------------

TEST(UnsetDriver, RepliesCarryEmptyTextsAndTheRawFallback) {
  // The client keeps its defaults (localhost:9332), where nothing listens on a test machine.
  auto driver = coinCase("LTC").make();
  // The replies are gathered first and compared afterwards. Without set-up the codes stay the same
  // and the texts are empty, except that missing raw data falls back to "hexstring is null".
  testsupport::CapturedOutput captured;
  auto height = run(driver->ChainHeight(body("{}")));
  auto empty = run(driver->SendRawTransaction(body("{}")));
  auto amount = run(driver->TransferAccounts(body("{}")));
  auto refused = run(driver->SendRawTransaction(body(R"({"data":"00"})")));
  EXPECT_EQ(refused.error(), R"({"cointype":"LTC","errcode":33,"msg":""})");
  EXPECT_EQ(height.error(), R"({"errcode":31,"mesage":""})");
  EXPECT_EQ(empty.error(), R"({"cointype":"LTC","errcode":34,"msg":"hexstring is null"})");
  EXPECT_EQ(amount.error(), R"({"errcode":25,"mesage":""})");
}

}  // namespace
}  // namespace drivertest
