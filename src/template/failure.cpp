#include "template/failure.h"

#include "common/json.h"

namespace tmpl {

namespace {

common::json::Value document(const ErrorReply& reply) {
  auto doc = common::json::Value::object();
  if (!reply.coinType.empty()) doc.set("cointype", reply.coinType);
  doc.set("errcode", reply.number);
  doc.set(std::string(reply.messageKey), reply.message);
  return doc;
}

}  // namespace

std::string render(const ErrorReply& reply) {
  // Texts and an integer only: writing cannot fail.
  return *common::json::write(document(reply));
}

std::string render(const Failure& failure) {
  ErrorReply reply{failure.coinType, failure.number, failure.messageKey, failure.message};
  if (failure.numbers.empty()) return render(reply);
  // The extra members after the text, in their order.
  auto doc = document(reply);
  for (const auto& [key, value] : failure.numbers) doc.set(std::string(key), value);
  return *common::json::write(doc, common::json::KeyOrder::AsGiven);
}

}  // namespace tmpl
