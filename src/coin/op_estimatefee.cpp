// Fee estimate: the daemon's rate for a confirmation within "blocks" blocks (1 to 1008, default 6),
// answered in sat/vB and in coin per 1,000 virtual bytes, both as decimal texts. estimatesmartfee
// where the daemon has it, which also says for how many blocks it answers; the older per-kB
// estimatefee where not (a coin table's fact). A daemon without an estimate is answered with its
// own code and its words in the trace line, never with a rate the gateway made up.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "coin/driver.h"
#include "common/json.h"
#include "common/request_body.h"

namespace coin {

namespace {

constexpr int64_t kDefaultBlocks = 6;
// The daemons' own bound of a confirmation target.
constexpr int64_t kMostBlocks = 1008;

// "blocks" as a whole number in range; absent: the default; none for anything else.
std::optional<int64_t> blocksOf(const common::json::Value& parm) {
  const common::json::Value* v = parm.isObject() ? parm.find("blocks") : nullptr;
  if (!v) return kDefaultBlocks;
  if (!v->isNumber() || v->text().find_first_not_of("0123456789") != std::string::npos || v->text().size() > 4)
    return std::nullopt;
  const int64_t blocks = std::stoll(v->text());
  if (blocks < 1 || blocks > kMostBlocks) return std::nullopt;
  return blocks;
}

// Base units per 1000 virtual bytes as decimal texts: per vbyte with three places, and in coin per
// 1000 with eight. Whole base units, as the daemons keep rates, so the texts are exact.
std::string perVbyteText(int64_t unitsPerKvB) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64 ".%03" PRId64, unitsPerKvB / 1000, unitsPerKvB % 1000);
  return buf;
}
std::string perKvBText(int64_t unitsPerKvB) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64 ".%08" PRId64, unitsPerKvB / 100000000, unitsPerKvB % 100000000);
  return buf;
}

}  // namespace

boost::asio::awaitable<tmpl::Reply> CoinDriver::EstimateFee(const common::json::Value& parm) {
  const PayoutTexts& t = table_.payouts;
  auto blocks = blocksOf(parm);
  if (!blocks) {
    log_.LOG("ERROR", t.estimateError, "blocks must be a whole number from 1 to 1008");
    co_return common::fail(failure(DriverCode::EstimateBlocks));
  }
  auto estimate = co_await api_.WalletEstimateFee(*blocks, t.smartEstimate, t.estimateTakesBlocks);
  if (!estimate) {
    log_.LOG("ERROR", t.estimateError, estimate.error());
    co_return common::fail(failure(DriverCode::FeeEstimate));
  }
  const double units = std::round(estimate->Feerate * 1e8);
  if (!(units > 0) || units > 1e15) {
    std::string why;
    for (const std::string& e : estimate->Errors) why += (why.empty() ? "" : "; ") + e;
    log_.LOG("ERROR", t.noEstimate, why.empty() ? "the daemon answered no rate" : why);
    co_return common::fail(failure(DriverCode::NoFeeEstimate));
  }
  const auto unitsPerKvB = static_cast<int64_t>(units);
  auto reply = common::json::Value::object();
  reply.set("errcode", 0);
  reply.set("blocks", estimate->Blocks > 0 ? estimate->Blocks : *blocks);
  reply.set("feerate", perVbyteText(unitsPerKvB));
  reply.set("perkb", perKvBText(unitsPerKvB));
  co_return writeReply(reply, table_.transfer.jsonError, failure(DriverCode::Internal));
}

}  // namespace coin
