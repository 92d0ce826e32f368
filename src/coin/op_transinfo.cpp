// Transaction information: the wallet's records listed since the block below "starth" whose block
// time is not later than that of block "endh", each with its confirmation height.
#include <string>
#include <utility>

#include "coin/driver.h"
#include "common/json.h"
#include "common/request_body.h"
#include "metrics/hooks.h"

namespace coin {

namespace {

// Hash and time of the block at a height, by the coin's way of asking.
struct BlockAt {
  std::string hash;
  uint64_t time = 0;
};

// The block at `height`: one getblock by height where the coin asks that way (hash and time in
// one answer), else getblockhash, then getblock of that hash only when `wantTime`. A refusal is
// traced under `refused` (the time step's under the coin's blockTime text) with `shownHeight`,
// the height the request named; the caller answers code 32.
boost::asio::awaitable<common::Result<BlockAt>> blockAt(WalletApi& api, const TraceLog& log, const TransInfoTexts& t,
                                                        uint64_t height, bool wantTime, TraceFormat refused,
                                                        uint64_t shownHeight) {
  if (t.useBlockinfo) {
    auto info = co_await api.WalletGetBlockinfo(std::to_string(height));
    if (!info) {
      log.LOG("ERROR", refused, shownHeight, info.error());
      co_return common::fail(info.error());
    }
    co_return BlockAt{info->first, info->second};
  }
  auto hash = co_await api.WalletGetBlockHash(height);
  if (!hash) {
    log.LOG("ERROR", refused, shownHeight, hash.error());
    co_return common::fail(hash.error());
  }
  BlockAt block{*hash, 0};
  if (!wantTime) co_return block;
  auto time = co_await api.WalletGetBlockTime(*hash);
  if (!time) {
    log.LOG("ERROR", t.blockTime, shownHeight, time.error());
    co_return common::fail(time.error());
  }
  block.time = *time;
  co_return block;
}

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
    co_return common::fail(failure(DriverCode::BlockCount));
  }
  metrics::chainHeightRead(table_.coinType, static_cast<int64_t>(*blockcount));
  if (startH > *blockcount) {
    log_.LOG("DEBUG", t.startClamp, startH, *blockcount);
    startH = *blockcount;
  }

  // The listing starts after block startH - 1. On a chain of block count 0 that is below block 0:
  // the wrapped height names no block and the daemon refuses it (code 32).
  auto startBlock = co_await blockAt(api_, log_, t, startH - 1, false, t.startBlock, startH);
  if (!startBlock) co_return common::fail(failure(DriverCode::BlockInfo));

  if (endH > *blockcount) {
    log_.LOG("DEBUG", t.endClamp, endH, *blockcount);
    endH = *blockcount;
  }
  auto endBlock = co_await blockAt(api_, log_, t, endH, true, t.endBlock, endH);
  if (!endBlock) co_return common::fail(failure(DriverCode::BlockInfo));
  const uint64_t endblocktime = endBlock->time;

  // The decoded records themselves: the JSON text form is only for the described wallet call.
  // Only the records in the window are kept as the reply is read; the others are decoded (one
  // that does not decode fails the listing as ever) and let go.
  auto inWindow = [endblocktime](const Listtransactions& r) { return r.Blocktime <= endblocktime; };
  auto records = co_await api_.ListSinceBlockRecords(startBlock->hash, inWindow);
  if (!records) {
    log_.LOG("ERROR", t.listing, records.error());
    co_return common::fail(failure(DriverCode::TransactionInfo));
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
      if (t.heightFailureFails && !blockhash.empty()) co_return common::fail(failure(DriverCode::BlockInfo));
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

  co_return writeListReply("outputs", std::move(outputsArr), t.jsonError);
}

}  // namespace coin
