#include "common/record.h"

#include <charconv>

namespace common {

std::string_view kindName(json::Kind k) {
  switch (k) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return "bool";
    case json::Kind::Number: return "number";
    case json::Kind::String: return "string";
    case json::Kind::Array: return "array";
    case json::Kind::Object: return "object";
  }
  return "value";
}

namespace {

std::string mismatchText(std::string_view where, const json::Value& v, std::string_view type) {
  return "json: cannot unmarshal " + std::string(kindName(v.kind())) + " into " + std::string(where) + " of type " +
         std::string(type);
}

// A number member read into `out` whole (no fraction into an integer, nothing out of range);
// otherwise `out` is 0 and the mismatch names `type`.
template <class T>
Result<void> decodeNumber(const json::Value& v, T& out, std::string_view type) {
  if (v.isNull()) return {};
  if (!v.isNumber()) return fail(mismatchText("value", v, type));
  const std::string& t = v.text();
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || end != t.data() + t.size()) {
    out = 0;
    return fail(mismatchText("value", v, type));
  }
  return {};
}

}  // namespace

Result<void> decode(const json::Value& v, std::string& out) {
  if (v.isNull()) return {};
  if (!v.isString()) return fail(mismatchText("value", v, "string"));
  out = v.text();
  return {};
}

Result<void> decode(const json::Value& v, uint64_t& out) { return decodeNumber(v, out, "uint64"); }

Result<void> decode(const json::Value& v, double& out) { return decodeNumber(v, out, "float64"); }

Result<void> decode(const json::Value& v, bool& out) {
  if (v.isNull()) return {};
  if (!v.isBool()) return fail(mismatchText("value", v, "bool"));
  out = v.boolean();
  return {};
}

RecordReader::RecordReader(const json::Value& v, std::string_view recordName) : value_(v), name_(recordName) {
  if (!v.isNull() && !v.isObject()) error_ = mismatchText(name_, v, "object");
}

const json::Value* RecordReader::member(std::string_view key) const {
  const json::Value* m = value_.findCaseless(key);
  return m && !m->isNull() ? m : nullptr;
}

RecordReader& RecordReader::mismatch(std::string_view key, const json::Value& v, std::string_view type) {
  if (error_.empty()) error_ = mismatchText("field " + name_ + "." + std::string(key), v, type);
  return *this;
}

void RecordReader::keep(const Result<void>& r) {
  if (!r && error_.empty()) error_ = r.error();
}

#define PARVALINK_PLAIN_FIELD(Type, TypeName)                          \
  RecordReader& RecordReader::field(std::string_view key, Type& out) { \
    const json::Value* m = member(key);                                \
    if (!m) return *this;                                              \
    if (!decode(*m, out)) return mismatch(key, *m, TypeName);          \
    return *this;                                                      \
  }
PARVALINK_PLAIN_FIELD(std::string, "string")
PARVALINK_PLAIN_FIELD(uint64_t, "uint64")
PARVALINK_PLAIN_FIELD(double, "float64")
PARVALINK_PLAIN_FIELD(bool, "bool")
#undef PARVALINK_PLAIN_FIELD

RecordReader& RecordReader::field(std::string_view key, int64_t& out) {
  const json::Value* m = member(key);
  if (!m) return *this;
  if (!m->isNumber()) return mismatch(key, *m, "int64");
  const std::string& t = m->text();
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || end != t.data() + t.size()) {
    out = 0;
    return mismatch(key, *m, "int64");
  }
  return *this;
}

RecordReader& RecordReader::field(std::string_view key, std::vector<std::string>& out) {
  const json::Value* m = member(key);
  if (!m) return *this;
  if (!m->isArray()) return mismatch(key, *m, "[]string");
  out.clear();
  for (const json::Value& item : m->items()) {
    out.emplace_back();
    if (!decode(item, out.back())) return mismatch(key, item, "string");
  }
  return *this;
}

Result<void> RecordReader::done() const {
  if (!error_.empty()) return fail(error_);
  return {};
}

}  // namespace common
