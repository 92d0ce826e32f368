#include "cli/request_builder.h"

#include "auth/request_mac.h"
#include "common/json.h"
#include "common/request_signature.h"
#include "template/routes.h"

namespace cli {

std::string signature(std::string_view path, std::string_view timestamp, std::string_view secret) {
  return common::requestSignature(path, timestamp, secret);
}

std::string_view operationPath(std::string_view command) {
  const tmpl::Route* route = tmpl::routeOfCommand(command);
  return route ? route->path : std::string_view();
}

Request buildRequest(const Options& o, std::string_view secret, std::string_view timestamp, std::string_view nonce) {
  using common::json::Value;
  Request r;
  r.path = std::string(operationPath(o.command));
  Value body = Value::object();
  body.set("cointype", Value(o.coin));
  const bool keyed = !o.keyId.empty();
  if (!keyed) {
    body.set("timestamp", Value(timestamp));
    body.set("signature", Value(signature(r.path, timestamp, secret)));
  }
  if (o.command == "send") {
    body.set("address", Value(o.address));
    body.set("amount", Value(o.amount));  // a JSON text: the gateway refuses a number here
    if (!o.requestId.empty()) body.set("requestid", Value(o.requestId));
  } else if (o.command == "transinfo") {
    body.set("starth", Value(o.from));
    body.set("endh", Value(o.to));
  } else if (o.command == "unspent") {
    Value list = Value::array();
    for (const std::string& a : o.addresses) list.push(Value(a));
    body.set("address", std::move(list));
  } else if (o.command == "broadcast") {
    body.set("data", Value(o.hex));
  } else if (o.command == "events") {
    body.set("after", Value(o.after));
    if (o.limit) body.set("limit", Value(*o.limit));
    const uint64_t wait = o.waitSeconds ? *o.waitSeconds : o.follow ? kFollowWaitSeconds : 0;
    if (wait) body.set("wait", Value(wait));
  }
  // Only texts and integers: writing cannot fail.
  r.body = *common::json::write(body);
  if (keyed) {
    std::string n = nonce.empty() ? generateRequestId() : std::string(nonce);
    std::string mac = auth::requestMac(secret, kRequestMethod, r.path, timestamp, n, r.body);
    r.headers = {{std::string(auth::kKeyIdHeader), o.keyId},
                 {std::string(auth::kTimestampHeader), std::string(timestamp)},
                 {std::string(auth::kNonceHeader), std::move(n)},
                 {std::string(auth::kSignatureHeader), std::move(mac)}};
  }
  return r;
}

}  // namespace cli
