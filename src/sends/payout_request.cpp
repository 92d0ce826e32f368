/*
 * Checks a parsed payout request and writes its outputs in a form that can be compared. Each check
 * stops at the first fault and returns its kind with a text for the log; a default PayoutCheck
 * means the request passed. checkOutputs must have passed before outputsIntent runs, because the
 * latter dereferences each address and amount without testing them.
 */
#include "sends/payout_request.h"

#include <set>

#include "common/format.h"
#include "common/parse_float.h"

namespace sends {

namespace {

PayoutCheck refuse(PayoutRefusal refusal, std::string why) { return {refusal, std::move(why)}; }

}  // namespace

PayoutCheck checkOutputs(const common::json::Value& body, const PayoutLimits& limits) {
  const common::json::Value* outputs = body.isObject() ? body.find("outputs") : nullptr;
  if (!outputs || !outputs->isArray() || outputs->items().empty())
    return refuse(PayoutRefusal::NoOutputs, "no outputs: \"outputs\" must be a list of one or more outputs");
  const size_t count = outputs->items().size();
  if (count > static_cast<size_t>(limits.maxOutputs))
    return refuse(PayoutRefusal::TooManyOutputs,
                  common::textf("%v outputs, more than [sends] MaxOutputs %v", count, limits.maxOutputs));
  std::set<std::string_view> addresses;
  for (size_t i = 0; i < count; ++i) {
    const common::json::Value& out = outputs->items()[i];
    const common::json::Value* address = out.isObject() ? out.find("address") : nullptr;
    if (!address || !address->isString() || address->text().empty())
      return refuse(PayoutRefusal::NoOutputs, common::textf("output %v has no address text", i + 1));
    // insert reports false for a text already in the set, so the later output is the one named:
    // for A, B, A that is output 3.
    if (!addresses.insert(address->text()).second)
      return refuse(PayoutRefusal::RepeatedAddress,
                    common::textf("output %v repeats the address %v", i + 1, address->text()));
    // Finding an address above has already shown that out is an object.
    const common::json::Value* amount = out.find("amount");
    if (!amount || !amount->isString() || !common::isPositiveDecimal(amount->text(), kAmountPlaces))
      return refuse(PayoutRefusal::BadAmount,
                    common::textf("output %v: the amount must be a positive decimal text with at most %v places", i + 1,
                                  kAmountPlaces));
  }
  return {};
}

PayoutCheck checkFeeRate(const common::json::Value& body, const PayoutLimits& limits) {
  const common::json::Value* rate = body.isObject() ? body.find("feerate") : nullptr;
  if (!rate) return {};
  if (!rate->isString() || !common::isPositiveDecimal(rate->text(), kFeeRatePlaces))
    return refuse(
        PayoutRefusal::BadFeeRate,
        common::textf("feerate must be a positive decimal text in sat/vB with at most %v places", kFeeRatePlaces));
  // A double holds the bound, a whole number, exactly, and tells any text above it from it.
  auto value = common::parseFloat(rate->text());
  // With a bound of 1000, "1000" passes and "1000.001" is refused here, while "1.0001" has already
  // failed above for its four places.
  if (!value || *value > static_cast<double>(limits.maxFeeRate))
    return refuse(PayoutRefusal::BadFeeRate,
                  common::textf("feerate %v sat/vB is above [sends] MaxFeeRate %v", rate->text(), limits.maxFeeRate));
  return {};
}

std::string outputsIntent(const common::json::Value& body) {
  auto list = common::json::Value::array();
  if (const common::json::Value* outputs = body.find("outputs"))
    for (const common::json::Value& out : outputs->items()) {
      auto pair = common::json::Value::array();
      // Both texts go in unchanged, so the amounts "0.5" and "0.50" give different intents
      // although their values are equal.
      pair.push(out.find("address")->text());
      pair.push(out.find("amount")->text());
      list.push(std::move(pair));
    }
  auto text = common::json::write(list);
  // A list that cannot be written gives an empty string, which differs from the "[]" of an empty
  // list.
  return text ? std::move(*text) : std::string();
}

}  // namespace sends
