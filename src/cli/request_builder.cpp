#include "cli/request_builder.h"

#include "common/json.h"
#include "signing/request_mac.h"
#include "signing/request_signature.h"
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
  const tmpl::Route* route = tmpl::routeOfCommand(o.command);
  r.path = std::string(operationPath(o.command));
  Value body = Value::object();
  body.set("cointype", Value(o.coin));
  const bool keyed = !o.keyId.empty();
  if (!keyed) {
    body.set("timestamp", Value(timestamp));
    body.set("signature", Value(signature(r.path, timestamp, secret)));
  }
  // The members of the options given, in one order for every subcommand (the parser let each
  // through only where the route takes it); then the positional arguments of the two that have them.
  if (!o.address.empty()) body.set("address", Value(o.address));
  if (!o.amount.empty()) body.set("amount", Value(o.amount));  // a JSON text: the gateway refuses a number here
  if (!o.outputs.empty()) {
    Value list = Value::array();
    for (const std::string& out : o.outputs) {
      // The last "=" splits: an amount holds none.
      size_t eq = out.rfind('=');
      Value item = Value::object();
      item.set("address", Value(out.substr(0, eq)));
      item.set("amount", Value(out.substr(eq + 1)));
      list.push(std::move(item));
    }
    body.set("outputs", std::move(list));
  }
  if (o.blocks != 0) body.set("blocks", Value(o.blocks));
  if (!o.txid.empty()) body.set("transactionid", Value(o.txid));
  if (route && tmpl::takesOption(*route, "--from")) body.set("starth", Value(o.from));
  if (route && tmpl::takesOption(*route, "--to")) body.set("endh", Value(o.to));
  if (o.command == "unspent") {
    Value list = Value::array();
    for (const std::string& a : o.addresses) list.push(Value(a));
    body.set("address", std::move(list));
  } else if (o.command == "broadcast") {
    body.set("data", Value(o.hex));
  }
  // The events' cursor always: 0 asks from the first event kept.
  if (route && tmpl::takesOption(*route, "--after")) body.set("after", Value(o.after));
  if (o.limit) body.set("limit", Value(*o.limit));
  const uint64_t wait = o.waitSeconds ? *o.waitSeconds : o.follow ? kFollowWaitSeconds : 0;
  if (wait) body.set("wait", Value(wait));
  if (!o.requestId.empty()) body.set("requestid", Value(o.requestId));
  if (!o.feeRate.empty()) body.set("feerate", Value(o.feeRate));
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
