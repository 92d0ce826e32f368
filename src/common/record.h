// Decoding JSON into records: a member fills the field whose key it carries, compared without
// regard to case; members that name no field are ignored; null leaves the zero value; a value that
// does not fit its field (a text for a number, a negative, fractional or too large number for an
// unsigned field) fails the whole decode. Error texts name the field and the expected type, never
// the value read: a daemon's answer can carry a private key.
//
//   Result<void> decode(const json::Value& v, BlockInfo& b) {
//     return RecordReader(v, "BlockInfo").field("hash", b.Hash).field("height", b.Height).done();
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace common {

class RecordReader {
 public:
  // `v` must be an object or null (null decodes to all-zero fields); anything else fails.
  RecordReader(const json::Value& v, std::string_view recordName);

  RecordReader& field(std::string_view key, std::string& out);
  RecordReader& field(std::string_view key, uint64_t& out);
  RecordReader& field(std::string_view key, int64_t& out);
  RecordReader& field(std::string_view key, double& out);
  RecordReader& field(std::string_view key, bool& out);
  RecordReader& field(std::string_view key, std::vector<std::string>& out);

  // A nested record or list of records, decoded by a free function `decode(const Value&, T&)`.
  template <class T>
  RecordReader& field(std::string_view key, T& out) {
    if (const json::Value* m = member(key)) keep(decode(*m, out));
    return *this;
  }
  template <class T>
  RecordReader& field(std::string_view key, std::vector<T>& out) {
    const json::Value* m = member(key);
    if (!m || m->isNull()) return *this;
    if (!m->isArray()) return mismatch(key, *m, "array");
    out.clear();
    for (const json::Value& item : m->items()) {
      out.emplace_back();
      keep(decode(item, out.back()));
    }
    return *this;
  }

  // The first failure met, or success.
  Result<void> done() const;

 private:
  const json::Value* member(std::string_view key) const;  // nullptr when absent
  RecordReader& mismatch(std::string_view key, const json::Value& v, std::string_view type);
  void keep(const Result<void>& r);

  const json::Value& value_;
  std::string name_;
  std::string error_;
};

// The other way: a record's fields set as members of a JSON object in the order given, so that
// one field list, a template over the reader or writer, serves a record's decoder and encoder:
//
//   template <class Fields, class Block> Fields& blockFields(Fields& f, Block& b) {
//     return f.field("hash", b.Hash).field("height", b.Height);
//   }
//   RecordReader r(v, "BlockInfo");  blockFields(r, block).done();  // Result<void>
//   RecordWriter w;                  blockFields(w, block).done();  // Result<std::string>
//
// Each value is written as json::Value writes its type: an integer in its decimal digits, a double
// by the writing rules (common/json.h), a text quoted.
class RecordWriter {
 public:
  RecordWriter& field(std::string_view key, const std::string& value) { return set(key, json::Value(value)); }
  RecordWriter& field(std::string_view key, uint64_t value) { return set(key, json::Value(value)); }
  RecordWriter& field(std::string_view key, int64_t value) { return set(key, json::Value(value)); }
  RecordWriter& field(std::string_view key, double value) { return set(key, json::Value(value)); }
  RecordWriter& field(std::string_view key, bool value) { return set(key, json::Value(value)); }

  // The compact JSON text, members in the order given; fails for a non-finite double as
  // json::write() does.
  Result<std::string> done() const { return json::write(object_, json::KeyOrder::AsGiven); }

 private:
  RecordWriter& set(std::string_view key, json::Value v) {
    object_.set(std::string(key), std::move(v));
    return *this;
  }

  json::Value object_ = json::Value::object();
};

// Decoding of the plain kinds, so a result of any of them can stand where a record is expected.
Result<void> decode(const json::Value& v, std::string& out);
Result<void> decode(const json::Value& v, uint64_t& out);
Result<void> decode(const json::Value& v, double& out);
Result<void> decode(const json::Value& v, bool& out);

// The JSON kind's name for error texts ("number", "string", ...).
std::string_view kindName(json::Kind k);

}  // namespace common
