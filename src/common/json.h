// A small JSON value with the system's writing rules: compact, object members written in byte
// order of their keys, numbers in the shortest text that reads back exactly (plain notation from
// 1e-6 to below 1e21, exponent form such as 1e-8 otherwise), an empty list as [].
// Numbers are held as their decimal text, so a value read from a request keeps the digits it was
// sent with and a caller decides how to read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace common::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

class Value {
 public:
  Value() = default;  // null
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}
  Value(double d);
  Value(int v) : Value(static_cast<int64_t>(v)) {}
  Value(int64_t v) : kind_(Kind::Number), text_(std::to_string(v)) {}
  Value(uint64_t v) : kind_(Kind::Number), text_(std::to_string(v)) {}
  Value(std::string s) : kind_(Kind::String), text_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::String), text_(s) {}
  Value(const char* s) : kind_(Kind::String), text_(s) {}

  static Value array() {
    Value v;
    v.kind_ = Kind::Array;
    return v;
  }
  static Value object() {
    Value v;
    v.kind_ = Kind::Object;
    return v;
  }
  // A number given by its JSON text, unchecked (the reader has checked it already).
  static Value numberText(std::string text) {
    Value v;
    v.kind_ = Kind::Number;
    v.text_ = std::move(text);
    return v;
  }

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isObject() const { return kind_ == Kind::Object; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isString() const { return kind_ == Kind::String; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isBool() const { return kind_ == Kind::Bool; }

  // The keys of an object's members, in order (parallel to items()); none for other values.
  class Keys {
   public:
    size_t size() const { return object_ ? items_.size() : 0; }
    bool empty() const { return size() == 0; }
    const std::string& operator[](size_t i) const { return items_[i].key_; }

   private:
    friend class Value;
    Keys(const std::vector<Value>& items, bool object) : items_(items), object_(object) {}
    const std::vector<Value>& items_;
    bool object_;
  };

  bool boolean() const { return bool_; }
  // The text of a string, or the decimal text of a number.
  const std::string& text() const { return text_; }
  // Elements of an array, or values of an object's members (parallel to keys()).
  const std::vector<Value>& items() const { return items_; }
  Keys keys() const { return Keys(items_, kind_ == Kind::Object); }

  // Member lookup on an object; the last member of that key wins, as with a map. nullptr if absent
  // or not an object.
  const Value* find(std::string_view key) const;
  // The same ignoring ASCII letter case; an exact match is preferred.
  const Value* findCaseless(std::string_view key) const;

  Value& push(Value v);                  // array: append
  Value& set(std::string key, Value v);  // object: append a member

  // A double that JSON cannot hold (infinity, not-a-number) makes writing fail.
  bool writable() const;
  bool nonFinite() const { return nonFinite_; }

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  bool nonFinite_ = false;
  std::string text_;
  // A member's own key, kept in the value so that an object's members take one allocation, not
  // one for the keys and one for the values.
  std::string key_;
  std::vector<Value> items_;
};

// The JSON number text of a double by the writing rules; nothing for a non-finite double.
Result<std::string> numberText(double d);

enum class KeyOrder { Sorted, AsGiven };

// Compact JSON text of `v`, object members sorted by key bytes (or, for records re-encoded in
// their field order, as given). Fails only for a non-finite number, with the text
// "json: unsupported value: +Inf" (or -Inf, NaN).
Result<std::string> write(const Value& v, KeyOrder order = KeyOrder::Sorted);

// Reads the first JSON value of `body`; whatever follows it is ignored. Numbers keep their text.
// Fails for an empty body, a syntax error, or nesting deeper than 1000 levels.
Result<Value> parse(std::string_view body);

// Reads `body` as exactly one JSON value; anything but white space after it is an error.
Result<Value> parseWhole(std::string_view body);

// Where a value sits in the text it was read from: the bytes [begin, end).
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

// As parse(), and also lists in `spans`, in text order, where the value of every object member
// whose key reads as `key` (after unescaping, so "\u0073ignature" is "signature") sits in
// `body`, at any depth. A member inside such a value is covered by it and not listed again. For a
// log line that must hide some members whatever their type or spelling, without parsing twice.
Result<Value> parse(std::string_view body, std::string_view key, std::vector<TextSpan>& spans);

// Appends `s` as a JSON string literal (quotes and escapes) to `out`.
void appendQuoted(std::string& out, std::string_view s);

}  // namespace common::json
