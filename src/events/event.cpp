/*
 * Turns an event into its JSON object and reads such an object back. Writing fills one ordered
 * value, so the member order is that of the set calls; reading fetches the members as text and
 * converts the numeric ones inside one try block, so a bad number comes back as a failed result
 * instead of an exception. The id is derived from coin and seq when writing and is not read back.
 */
#include "events/event.h"

#include "common/json.h"

namespace events {

using common::json::Value;

std::string eventId(std::string_view coin, uint64_t seq) { return std::string(coin) + "-" + std::to_string(seq); }

std::string eventJson(const Event& e) {
  Value v = Value::object();
  v.set("id", Value(eventId(e.coin, e.seq)));
  v.set("seq", Value(e.seq));
  v.set("coin", Value(e.coin));
  v.set("kind", Value(e.record.kind));
  v.set("state", Value(e.state));
  v.set("confirmations", Value(e.confirmations));
  v.set("txid", Value(e.record.txid));
  v.set("vout", Value(e.record.vout));
  v.set("address", Value(e.record.address));
  v.set("amount", Value(e.record.amount));
  // An empty Value writes null, so both block members stay in the object; requestid and replacedby
  // are left out instead.
  v.set("blockhash", e.blockhash ? Value(*e.blockhash) : Value());
  v.set("blockheight", e.blockheight ? Value(*e.blockheight) : Value());
  v.set("time", Value(e.time));
  if (!e.record.requestid.empty()) v.set("requestid", Value(e.record.requestid));
  if (!e.replacedby.empty()) v.set("replacedby", Value(e.replacedby));
  // Only texts and integers: nothing here can be unwritable.
  return common::json::write(v, common::json::KeyOrder::AsGiven).value_or("");
}

namespace {

// A missing member, or one of another type, gives the empty text. The std::sto* calls in
// parseEvent throw on that, while the text members take it as not known.
std::string text(const Value& doc, std::string_view key) {
  const Value* v = doc.find(key);
  return v && (v->isString() || v->isNumber()) ? v->text() : std::string();
}

}  // namespace

common::Result<Event> parseEvent(std::string_view json) {
  auto doc = common::json::parseWhole(json);
  if (!doc) return common::fail(doc.error());
  if (!doc->isObject()) return common::fail("an event is a JSON object");
  Event e;
  try {
    e.seq = std::stoull(text(*doc, "seq"));
    e.coin = text(*doc, "coin");
    e.state = text(*doc, "state");
    e.confirmations = std::stoll(text(*doc, "confirmations"));
    e.record.kind = text(*doc, "kind");
    e.record.txid = text(*doc, "txid");
    e.record.vout = std::stoull(text(*doc, "vout"));
    e.record.address = text(*doc, "address");
    e.record.amount = text(*doc, "amount");
    e.record.requestid = text(*doc, "requestid");
    // Null and absent both leave the optional unset.
    if (const Value* h = doc->find("blockhash"); h && h->isString()) e.blockhash = h->text();
    if (const Value* h = doc->find("blockheight"); h && h->isNumber()) e.blockheight = std::stoll(h->text());
    e.time = std::stoll(text(*doc, "time"));
    e.replacedby = text(*doc, "replacedby");
  } catch (const std::exception&) {
    return common::fail("an event member is missing or not a number");
  }
  return e;
}

}  // namespace events
