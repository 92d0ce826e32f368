// One record read straight from its JSON text into the fields named, for the long listings read as
// they stream: an object whose members are strings, numbers, true, false, null or lists of those,
// with no escape in any text. Such a record is read in one pass with no Value built, and the
// outcome is the one parse() and RecordReader (common/record.h) would give for the same bytes:
// the fields declared take the same values by the same conversions. Anything this reader is not
// sure of (an escape, a control byte, a nested object, a number near the reader's limits, a field
// met twice in any spelling, a value that does not fit its field) makes it answer Unsure, and the
// caller has the record read the full way, which decides it and gives any failure its text.
//
//   FlatRecordReader r(text);              // text from the record's '{'
//   r.field("address", address).field("amount", amount);
//   switch (r.done()) { case Read: r.size() bytes were the record; case Short: more text needed; ... }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

class FlatRecordReader {
 public:
  enum class Outcome { Read, Unsure, Short };

  // `text` begins with the record's '{' and holds as much of what follows as has arrived.
  explicit FlatRecordReader(std::string_view text = {}) : text_(text) {}
  // The next record, with its fields declared anew: a reader kept from record to record keeps
  // the fields' keys prepared for matching.
  void restart(std::string_view text) {
    text_ = text;
    count_ = nextWant_ = size_ = 0;
    tooMany_ = false;
  }

  // Fields as RecordReader has them, matched without regard to case; a string_view points into
  // the text.
  FlatRecordReader& field(std::string_view key, std::string& out) { return want(key, Type::Text, &out); }
  FlatRecordReader& field(std::string_view key, std::string_view& out) { return want(key, Type::View, &out); }
  FlatRecordReader& field(std::string_view key, uint64_t& out) { return want(key, Type::Unsigned, &out); }
  FlatRecordReader& field(std::string_view key, int64_t& out) { return want(key, Type::Signed, &out); }
  FlatRecordReader& field(std::string_view key, double& out) { return want(key, Type::Float, &out); }
  FlatRecordReader& field(std::string_view key, bool& out) { return want(key, Type::Bool, &out); }

  // Reads the record. Read: the fields hold its values and size() is its length. Short: the text
  // ends before the record does. Unsure: the full reading must decide (the fields are then
  // partly written and mean nothing).
  Outcome done();
  size_t size() const { return size_; }

 private:
  enum class Type : uint8_t { Text, View, Unsigned, Signed, Float, Bool };
  // Left unset until declared: a reader reads every record of a long listing.
  static constexpr size_t kLongestKey = 32;
  struct Want {
    const char* key;  // as declared, to know the same field again
    size_t keySize;
    Type type;
    bool seen;
    void* out;
    char lower[kLongestKey];  // the key in lower case (a longer one is compared as declared)
  };
  void prepare(Want& w, std::string_view key);
  static bool spelt(const char* p, const Want& w);
  static constexpr size_t kMostFields = 24;

  FlatRecordReader& want(std::string_view key, Type type, void* out) {
    if (count_ < kMostFields) {
      Want& w = wants_[count_];
      if (w.key != key.data() || w.keySize != key.size()) prepare(w, key);
      w.type = type;
      w.seen = false;
      w.out = out;
    } else {
      tooMany_ = true;
    }
    ++count_;
    return *this;
  }
  Want* wanted(std::string_view key);

  std::string_view text_;
  std::array<Want, kMostFields> wants_{};
  size_t count_ = 0;
  size_t nextWant_ = 0;  // where the search for the next member's field begins
  bool tooMany_ = false;
  size_t size_ = 0;
};

}  // namespace common
