// The configured fee on the daemon's wallet: set at set-up, and applied again whenever the daemon
// may have lost it, so that no send pays a fee nobody configured. The state is one atomic: the
// poller and any number of sends read and move it at once, and applying the fee twice is harmless
// (settxfee only sets it), so no one waits for another's application.
#include <cstdint>
#include <optional>
#include <string>

#include "coin/driver.h"
#include "coin/rpc_error_codes.h"
#include "common/format.h"
#include "common/output_sink.h"

namespace coin {

namespace {

std::string feeOnSendsLine(std::string_view coinType, const std::string& fee, double rate) {
  std::string head = common::textf("%s: the daemon no longer takes a wallet fee (settxfee); ", coinType);
  if (rate <= 0) return head + "sends carry no fee rate, the daemon estimates the fee";
  return head + common::textf("sends carry the configured fee %s per call as fee_rate %v sat/vB", fee, rate);
}

}  // namespace

boost::asio::awaitable<void> CoinDriver::setUpFee(double fee) {
  fee_ = fee;
  auto set = co_await api_.WalletSetTxFee(fee);
  // A daemon without a wallet fee would send at its own estimate: say that each send names the fee.
  if (auto rate = api_.carriedFeeRate()) {
    feeState_.store(FeeState::OnSends);
    common::printLine(feeOnSendsLine(table_.coinType, config_.Fee, *rate));
    co_return;
  }
  feeState_.store(set && *set ? FeeState::Applied : FeeState::DueAtSetUp);
}

boost::asio::awaitable<common::Result<void>> CoinDriver::applyFee(FeeState due) {
  auto set = co_await api_.WalletSetTxFee(fee_);
  // A daemon upgraded while the gateway ran may have dropped the call: sends carry the fee now.
  if (auto rate = api_.carriedFeeRate()) {
    if (feeState_.exchange(FeeState::OnSends) != FeeState::OnSends)
      common::printLine(feeOnSendsLine(table_.coinType, config_.Fee, *rate));
    co_return common::Result<void>{};
  }
  if (!set) co_return common::fail(common::textf("settxfee %s not applied: %s", config_.Fee, set.error()));
  if (!*set) co_return common::fail(common::textf("settxfee %s not applied: the daemon answered false", config_.Fee));
  // Only the state that asked for this application is replaced: a restart seen while the call was
  // on its way (to the daemon that went away) leaves the fee due.
  FeeState expected = due;
  feeState_.compare_exchange_strong(expected, FeeState::Applied);
  std::string_view why = due == FeeState::DueAtSetUp        ? "set-up could not apply it"
                         : due == FeeState::DueAfterRestart ? "the daemon restarted"
                                                            : "the daemon could not be reached";
  log_.LOG("INFO", "settxfee %v applied: %v", config_.Fee, why);
  co_return common::Result<void>{};
}

boost::asio::awaitable<common::Result<void>> CoinDriver::feeBeforeSend() {
  FeeState state = feeState_.load();
  if (!feeDue(state)) co_return common::Result<void>{};
  co_return co_await applyFee(state);
}

boost::asio::awaitable<bool> CoinDriver::keepFee(DaemonWatch& watch, bool& uptimeGone, std::string& lastFailure) {
  FeeState state = feeState_.load();
  if (state == FeeState::NotSet || state == FeeState::OnSends) co_return false;
  std::optional<FeeState> lost;
  if (!uptimeGone) {
    auto uptime = co_await api_.DaemonUptime();
    if (uptime) {
      if (watch.restartedBefore(*uptime)) lost = FeeState::DueAfterRestart;
    } else if (uptime.error().Code == 0) {
      // Down, or restarting: a send made before the poller sees it answer again applies the fee
      // first.
      watch.noAnswer();
      lost = FeeState::DueAfterOutage;
    } else {
      // A refusal is an answer all the same; a daemon without the call is not asked again.
      uptimeGone = uptime.error().Code == RPC_METHOD_NOT_FOUND;
      watch.restartedBefore(std::nullopt);
    }
  }
  if (lost) {
    FeeState applied = FeeState::Applied;
    feeState_.compare_exchange_strong(applied, *lost);
  }
  state = feeState_.load();
  // Asked only of a daemon that answers: the poller does not add a failed call a second while it
  // is down.
  if (feeDue(state) && !watch.unreachable()) {
    auto applied = co_await applyFee(state);
    if (applied) {
      lastFailure.clear();
    } else if (applied.error() != lastFailure) {
      // Once per reason: a daemon that keeps refusing the fee is said so once, not every second.
      log_.LOG("ERROR", "%v", applied.error());
      lastFailure = applied.error();
    }
  }
  state = feeState_.load();
  co_return state != FeeState::OnSends && !(uptimeGone && state == FeeState::Applied);
}

}  // namespace coin
