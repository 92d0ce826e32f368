// What the sends from the wallet (a single send and a batch) share in how they fail: the refusal
// of a fee rate the daemon cannot take, and a failed wallet call told apart by whether it may
// have paid, for the front end's request-id guard.
#include "coin/driver.h"

namespace coin {

namespace {

// After the failure line: a client without a request id still gets the failure reply, so the
// trace says what the operator must do about it.
constexpr std::string_view kMayHaveGone = "the send may have gone through: check the wallet before sending again";

}  // namespace

tmpl::Failure CoinDriver::nothingSent(tmpl::Failure f) {
  f.nothingSent = true;
  return f;
}

std::optional<tmpl::Failure> CoinDriver::refusedFeeRate(const common::json::Value& parm) const {
  if (table_.payouts.perCallFeeRate || !parm.isObject() || !parm.find("feerate")) return std::nullopt;
  log_.LOG("ERROR", table_.payouts.feeRateRefused);
  return nothingSent(failure(DriverCode::FeeRateUnsupported));
}

tmpl::Failure CoinDriver::sendFailure(const RpcError& error) const {
  tmpl::Failure refused = failure(DriverCode::SendCoins);
  // A daemon's refusal (a code) ran nothing; so do the wallet's own check of an empty address
  // and a call that never reached the daemon. A request the daemon had, with no answer that
  // says what it did (the connection ended, a reply cut short or unreadable, the worker given
  // up), may have paid.
  refused.mayHaveBeenSent = error.Code == 0 && error.mayHaveRun;
  refused.nothingSent = !refused.mayHaveBeenSent;
  if (refused.mayHaveBeenSent) log_.LOG("ERROR", "%s", kMayHaveGone);
  return refused;
}

}  // namespace coin
