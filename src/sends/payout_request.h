// What a payout request may ask, judged before anything is queued or sent: a batch's outputs
// and a request's fee rate. Plain functions of the parsed body and the configured bounds, so that
// the front end refuses a malformed batch without a daemon call and the ledger compares intents
// in one form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"

namespace sends {

// The bounds of [sends]: the outputs of one batch, the highest fee rate in sat/vB.
struct PayoutLimits {
  int64_t maxOutputs = 500;
  int64_t maxFeeRate = 1000;
};

// Why a payout request is refused; None: it may go.
enum class PayoutRefusal {
  None,
  NoOutputs,        // "outputs" missing, not a list, empty, or an output without an address text
  TooManyOutputs,   // more than PayoutLimits::maxOutputs
  RepeatedAddress,  // one address in two outputs
  BadAmount,        // an amount that is not a positive decimal text with at most 8 places
  BadFeeRate,       // "feerate" not a positive decimal text with at most 3 places, or above the bound
};

struct PayoutCheck {
  PayoutRefusal refusal = PayoutRefusal::None;
  std::string why;  // for the log line: which output, which value
};

// Amounts carry at most 8 places (the coins' base unit), fee rates 3 (what the daemons take).
inline constexpr int kAmountPlaces = 8;
inline constexpr int kFeeRatePlaces = 3;

// The batch's "outputs": [{"address":"…","amount":"…"},…].
PayoutCheck checkOutputs(const common::json::Value& body, const PayoutLimits& limits);
// The request's "feerate", when it has one; a request without it passes.
PayoutCheck checkFeeRate(const common::json::Value& body, const PayoutLimits& limits);

// A batch's outputs in the one form the ledger compares and stores, in the request's order:
// compact JSON [["<address>","<amount>"],…]. Only for outputs checkOutputs passed.
std::string outputsIntent(const common::json::Value& body);

}  // namespace sends
