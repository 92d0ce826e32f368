// Transaction information: the wallet's records listed since the block below "starth" whose block
// time is not later than that of block "endh", each with its confirmation height.
#include <string>
#include <utility>

#include "coin/driver.h"
#include "common/json.h"
#include "common/request_body.h"

namespace coin {

namespace {

// Hash and time of the block at a height, by the coin's way of asking.
struct BlockAt {
  std::string hash;
  uint64_t time = 0;
};

}  // namespace

boost::asio::awaitable<tmpl::Reply> CoinDriver::TransInfo(const common::json::Value& parm) {
  const TransInfoTexts& t = table_.transInfo;
  uint64_t startH = common::json::unsignedMember(parm, "starth");
  uint64_t endH = common::json::unsignedMember(parm, "endh");
  if (startH == 0) {
    if (!t.zeroStart.empty()) log_.LOG("DEBUG", t.zeroStart, startH);
    startH = 1;
  }
  auto blockcount = co_await api_.WalleGetBlockCount();
  if (!blockcount) {
    log_.LOG("ERROR", t.blockCount, blockcount.error());
    co_return common::fail(errorReply(31));
  }
  if (startH > *blockcount) {
    log_.LOG("DEBUG", t.startClamp, startH, *blockcount);
    startH = *blockcount;
  }

  // The listing starts after block startH - 1. On a chain of block count 0 that is below block 0:
  // the wrapped height names no block and the daemon refuses it (code 32).
  std::string startblockhash;
  if (t.useBlockinfo) {
    auto info = co_await api_.WalletGetBlockinfo(std::to_string(startH - 1));
    if (!info) {
      log_.LOG("ERROR", t.startBlock, startH, info.error());
      co_return common::fail(errorReply(32));
    }
    startblockhash = info->first;
  } else {
    auto hash = co_await api_.WalletGetBlockHash(startH - 1);
    if (!hash) {
      log_.LOG("ERROR", t.startBlock, startH, hash.error());
      co_return common::fail(errorReply(32));
    }
    startblockhash = *hash;
  }

  if (endH > *blockcount) {
    log_.LOG("DEBUG", t.endClamp, endH, *blockcount);
    endH = *blockcount;
  }
  uint64_t endblocktime = 0;
  if (t.useBlockinfo) {
    auto info = co_await api_.WalletGetBlockinfo(std::to_string(endH));
    if (!info) {
      log_.LOG("ERROR", t.endBlock, endH, info.error());
      co_return common::fail(errorReply(32));
    }
    endblocktime = info->second;
  } else {
    auto hash = co_await api_.WalletGetBlockHash(endH);
    if (!hash) {
      log_.LOG("ERROR", t.endBlock, endH, hash.error());
      co_return common::fail(errorReply(32));
    }
    auto time = co_await api_.WalletGetBlockTime(*hash);
    if (!time) {
      log_.LOG("ERROR", t.blockTime, endH, time.error());
      co_return common::fail(errorReply(32));
    }
    endblocktime = *time;
  }

  auto listing = co_await api_.WalleListSinceBlock(startblockhash);
  if (!listing) {
    log_.LOG("ERROR", t.listing, listing.error());
    co_return common::fail(errorReply(24));
  }
  auto records = parseTransactions(*listing, table_.walletTraits);
  if (!records) {
    log_.LOG("ERROR", t.jsonError, records.error());
    co_return common::fail(errorReply(23));
  }

  auto outputsArr = common::json::Value::array();
  for (const Listtransactions& r : *records) {
    if (r.Blocktime > endblocktime) continue;
    if (t.skipOutgoing && r.Amount < 0) {
      log_.LOG("DEBUG", t.outgoing, r.Address, r.Amount, r.Txid);
      continue;
    }
    // A record in no block has an empty hash; the lookup refuses it without asking the daemon,
    // and such a record is passed over by every coin. A conflicted record (double-spent or
    // replaced: a negative count) is in no block either, whatever hash it names.
    std::string blockhash = r.Confirmations < 0 ? std::string() : r.Blockhash;
    auto height = co_await api_.WalletGetBlockHeight(blockhash);
    if (!height) {
      log_.LOG("ERROR", t.blockHeight, height.error());
      if (t.heightFailureFails && !blockhash.empty()) co_return common::fail(errorReply(32));
      continue;
    }
    auto entry = common::json::Value::object();
    entry.set("address", r.Address);
    entry.set("confirmationheight", *height);
    entry.set("confirmations", r.Confirmations);
    entry.set("confirmationtimestamp", r.Timereceived);
    entry.set("transactionid", r.Txid);
    entry.set("value", r.Amount);
    if (t.entryHasVout) entry.set("vout", r.Vout);
    entry.set("walletaddress", true);
    outputsArr.push(std::move(entry));
  }

  auto reply = common::json::Value::object();
  reply.set("cointype", table_.coinType);
  reply.set("errcode", 0);
  reply.set("outputs", std::move(outputsArr));
  co_return writeReply(reply, t.jsonError, errorReply(23));
}

}  // namespace coin
