#include "template/failure.h"

#include "common/json.h"

namespace tmpl {

std::string render(const ErrorReply& reply) {
  auto doc = common::json::Value::object();
  if (!reply.coinType.empty()) doc.set("cointype", reply.coinType);
  doc.set("errcode", reply.number);
  doc.set(std::string(reply.messageKey), reply.message);
  // Texts and an integer only: writing cannot fail.
  return *common::json::write(doc);
}

std::string render(const Failure& failure) {
  return render(ErrorReply{failure.coinType, failure.number, failure.messageKey, failure.message});
}

}  // namespace tmpl
