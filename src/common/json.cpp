#include "common/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <optional>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "common/ascii_case.h"
#include "common/escape.h"
#include "common/json_reading.h"

namespace common::json {

namespace {

std::string nonFiniteName(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "+Inf" : "-Inf";
}

}  // namespace

Value::Value(double d) : kind_(Kind::Number) {
  auto t = common::json::numberText(d);
  if (t) {
    text_ = std::move(*t);
  } else {
    nonFinite_ = true;
    text_ = nonFiniteName(d);
  }
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (size_t i = items_.size(); i-- > 0;)
    if (items_[i].key_ == key) return &items_[i];
  return nullptr;
}

const Value* Value::findCaseless(std::string_view key) const {
  if (const Value* exact = find(key)) return exact;
  if (kind_ != Kind::Object) return nullptr;
  for (size_t i = items_.size(); i-- > 0;)
    if (equalsCaseless(items_[i].key_, key)) return &items_[i];
  return nullptr;
}

// Room for a few members at the first: the objects of requests and replies mostly have two to
// four, which would otherwise take three growths of the vector.
constexpr size_t kFirstRoom = 4;

Value& Value::push(Value v) {
  if (items_.capacity() == 0) items_.reserve(kFirstRoom);
  items_.push_back(std::move(v));
  return items_.back();
}

Value& Value::set(std::string key, Value v) {
  if (items_.capacity() == 0) items_.reserve(kFirstRoom);
  v.key_ = std::move(key);
  items_.push_back(std::move(v));
  return items_.back();
}

bool Value::writable() const {
  if (nonFinite_) return false;
  return std::all_of(items_.begin(), items_.end(), [](const Value& v) { return v.writable(); });
}

Result<std::string> numberText(double d) {
  if (!std::isfinite(d)) return fail("json: unsupported value: " + nonFiniteName(d));
  char buf[64];
  double a = std::fabs(d);
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, d, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exponent) {
    // 1e-08 -> 1e-8: no leading zeros in the exponent.
    auto e = s.find('e');
    size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
  }
  return s;
}

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  escape::append<escape::kJsonString>(out, s);
  out.push_back('"');
}

namespace {

void writeTo(std::string& out, const Value& v, KeyOrder keyOrder) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.boolean() ? "true" : "false"; break;
    case Kind::Number: out += v.text(); break;
    case Kind::String: appendQuoted(out, v.text()); break;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        writeTo(out, item, keyOrder);
      }
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      std::vector<size_t> order(v.keys().size());
      std::iota(order.begin(), order.end(), size_t{0});
      if (keyOrder == KeyOrder::Sorted)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v.keys()[a] < v.keys()[b]; });
      out.push_back('{');
      bool first = true;
      for (size_t i : order) {
        if (!first) out.push_back(',');
        first = false;
        appendQuoted(out, v.keys()[i]);
        out.push_back(':');
        writeTo(out, v.items()[i], keyOrder);
      }
      out.push_back('}');
      break;
    }
  }
}

// A container being read, and the key it goes under in its parent once closed.
struct OpenValue {
  Value value;
  std::string key;
};

// Builds a Value from RapidJSON's SAX events without recursion; when watching a key, also notes
// where the values of the members of that key sit in the text.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  static constexpr size_t kMaxDepth = detail::kMaxDepth;

  Builder() = default;
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  Builder(const rapidjson::MemoryStream& stream, std::string_view body, std::string_view key,
          std::vector<TextSpan>& spans)
      : stream_(&stream), body_(body), watchedKey_(key), spans_(&spans) {}

  bool Null() { return add(Value(), here()); }
  bool Bool(bool b) { return add(Value(b), here()); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return add(Value::numberText(std::string(s, n)), here());
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return add(Value(std::string(s, n)), here()); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    pendingKey_.assign(s, n);
    if (spans_ && !watching_ && pendingKey_ == watchedKey_) {
      watching_ = true;
      watchedDepth_ = stack_->size();
      watchedBegin_ = valueBegin(here());
    }
    return true;
  }
  bool StartObject() { return open(Value::object()); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Value::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool tooDeep() const { return tooDeep_; }
  Value take() { return std::move(root_); }
  // Keeps the open containers in `stack` (empty) rather than in a vector of its own, so that a
  // thread reading many small texts keeps one stack's room.
  void useStack(std::vector<OpenValue>& stack) { stack_ = &stack; }

 private:
  // The offset the reader has reached. It hands over a key or a scalar once it has taken all of
  // its text, but (parsing iteratively) announces the end of a container before taking the
  // closing bracket.
  size_t here() const { return stream_ ? stream_->Tell() : 0; }
  // The value of a member starts after the blanks, the colon and the blanks that follow its key.
  size_t valueBegin(size_t keyEnd) const {
    auto blank = [&](size_t i) { return body_[i] == ' ' || body_[i] == '\t' || body_[i] == '\n' || body_[i] == '\r'; };
    size_t i = keyEnd;
    while (i < body_.size() && blank(i)) ++i;
    if (i < body_.size() && body_[i] == ':') ++i;
    while (i < body_.size() && blank(i)) ++i;
    return i;
  }

  bool add(Value v, size_t end) {
    if (stack_->empty()) {
      root_ = std::move(v);
      return true;
    }
    if (watching_ && stack_->size() == watchedDepth_) {
      spans_->push_back({watchedBegin_, end});
      watching_ = false;
    }
    Value& top = stack_->back().value;
    if (top.isObject())
      top.set(std::move(pendingKey_), std::move(v));
    else
      top.push(std::move(v));
    return true;
  }
  bool open(Value v) {
    if (stack_->size() >= kMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    stack_->push_back({std::move(v), std::move(pendingKey_)});
    return true;
  }
  bool close() {
    OpenValue done = std::move(stack_->back());
    stack_->pop_back();
    pendingKey_ = std::move(done.key);
    return add(std::move(done.value), here() + 1);
  }

  Value root_;
  std::vector<OpenValue> ownStack_;
  std::vector<OpenValue>* stack_ = &ownStack_;
  std::string pendingKey_;
  bool tooDeep_ = false;

  const rapidjson::MemoryStream* stream_ = nullptr;
  std::string_view body_;
  std::string_view watchedKey_;
  std::vector<TextSpan>* spans_ = nullptr;
  bool watching_ = false;
  size_t watchedDepth_ = 0;
  size_t watchedBegin_ = 0;
};

}  // namespace

Result<std::string> write(const Value& v, KeyOrder order) {
  if (!v.writable()) {
    // Find the offending number for the error text.
    std::vector<const Value*> todo{&v};
    while (!todo.empty()) {
      const Value* x = todo.back();
      todo.pop_back();
      if (x->nonFinite()) return fail("json: unsupported value: " + x->text());
      for (const Value& item : x->items()) todo.push_back(&item);
    }
    return fail("json: unsupported value");
  }
  std::string out;
  writeTo(out, v, order);
  return out;
}

namespace {

// Texts up to this size are read by a reader kept per thread, whose stack (the nesting, a string
// being read) keeps its room from one parse to the next where a fresh reader allocates it each
// time; larger ones get a reader of their own, so that no thread keeps a large stack.
constexpr size_t kReusedReaderBytes = 16 * 1024;

// The thread's reader, until the thread's own objects are destroyed as it ends (a static
// object's destructor that reads JSON after that gets a reader of its own).
thread_local bool reusedReaderGone = false;
struct ReusedReader {
  rapidjson::Reader reader;
  std::vector<OpenValue> stack;  // the builder's open containers, empty between reads
  ~ReusedReader() { reusedReaderGone = true; }
};

// Open containers whose room the thread's stack keeps after a read; a deeper text's is returned.
constexpr size_t kKeptDepth = 32;

template <unsigned kFlags>
Result<Value> readWith(rapidjson::MemoryStream& ms, Builder& builder) {
  thread_local ReusedReader reused;
  std::optional<rapidjson::Reader> own;
  const bool reuse = ms.size_ <= kReusedReaderBytes && !reusedReaderGone;
  rapidjson::Reader& reader = reuse ? reused.reader : own.emplace();
  if (reuse) builder.useStack(reused.stack);
  rapidjson::ParseResult ok = reader.Parse < kFlags | detail::kReadFlags > (ms, builder);
  if (reuse) {
    // A failed read leaves its open containers behind.
    reused.stack.clear();
    if (reused.stack.capacity() > kKeptDepth) std::vector<OpenValue>().swap(reused.stack);
  }
  if (!ok) return fail(detail::failureText(ok, builder.tooDeep()));
  return builder.take();
}

template <unsigned kFlags>
Result<Value> parseWith(std::string_view body) {
  rapidjson::MemoryStream ms(body.data(), body.size());
  Builder builder;
  return readWith<kFlags>(ms, builder);
}

}  // namespace

std::string detail::failureText(const rapidjson::ParseResult& failed, bool tooDeep) {
  if (tooDeep) return "json: exceeded max depth";
  if (failed.Code() == rapidjson::kParseErrorDocumentEmpty) return "EOF";
  return std::string("json: ") + rapidjson::GetParseError_En(failed.Code()) + " at offset " +
         std::to_string(failed.Offset());
}

Result<Value> parse(std::string_view body) { return parseWith<rapidjson::kParseStopWhenDoneFlag>(body); }

Result<Value> parseWhole(std::string_view body) { return parseWith<rapidjson::kParseDefaultFlags>(body); }

Result<Value> parse(std::string_view body, std::string_view key, std::vector<TextSpan>& spans) {
  rapidjson::MemoryStream ms(body.data(), body.size());
  Builder builder(ms, body, key, spans);
  return readWith<rapidjson::kParseStopWhenDoneFlag>(ms, builder);
}

}  // namespace common::json
