#include "common/request_body.h"

#include <charconv>

namespace common::json {

std::string textMember(const Value& doc, std::string_view key) { return std::string(textMemberView(doc, key)); }

std::string_view textMemberView(const Value& doc, std::string_view key) {
  const Value* v = doc.find(key);
  return v && v->isString() ? std::string_view(v->text()) : std::string_view();
}

uint64_t unsignedMember(const Value& doc, std::string_view key) {
  const Value* v = doc.find(key);
  if (!v || !v->isNumber()) return 0;
  const std::string& t = v->text();
  uint64_t out = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || end != t.data() + t.size()) return 0;  // sign, fraction, exponent, overflow
  return out;
}

Result<std::vector<std::string>> textListMember(const Value& doc, std::string_view key) {
  const Value* v = doc.find(key);
  if (!v) return fail("member \"" + std::string(key) + "\" is missing");
  if (!v->isArray()) return fail("member \"" + std::string(key) + "\" is not a list");
  std::vector<std::string> out;
  out.reserve(v->items().size());
  for (size_t i = 0; i < v->items().size(); ++i) {
    const Value& item = v->items()[i];
    if (item.isNull()) {
      out.emplace_back();
    } else if (item.isString()) {
      out.push_back(item.text());
    } else {
      return fail("element " + std::to_string(i) + " of \"" + std::string(key) + "\" is not a text");
    }
  }
  return out;
}

}  // namespace common::json
