#include "common/json_stream.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <rapidjson/reader.h>

#include "common/ascii_case.h"
#include "common/json_reading.h"

namespace common::json {

namespace {

Value emptyOf(Kind kind) {
  switch (kind) {
    case Kind::Array: return Value::array();
    case Kind::Object: return Value::object();
    default: return Value();
  }
}

}  // namespace

struct ListingReader::Impl {
  Impl(ListingShape s, OnElement e, OnRestart r)
      : shape(std::move(s)), onElement(std::move(e)), onRestart(std::move(r)) {
    shape.kept.resize(shape.path.size());
  }

  // ---- The handover between the feeding thread and the reader's thread. ----
  std::mutex m;
  std::condition_variable cv;
  std::string_view piece;  // given by feed(), not yet taken by the reader
  bool hasPiece = false;
  bool readerWaiting = false;  // the reader has read all it was given
  bool ended = false;          // no more pieces will come
  bool readerDone = false;
  size_t gather = 0;
  std::string batch;  // pieces fed, not yet handed over (the feeding thread's)
  std::thread thread;
  std::optional<Result<Value>> outcome;

  // RapidJSON's input stream over the pieces as they come; '\0' once they have ended.
  struct Stream {
    using Ch = char;
    Impl* owner;
    const char* begin = nullptr;
    const char* at = nullptr;
    const char* end = nullptr;
    size_t before = 0;  // bytes of the pieces already read through

    // The reader calls these for every byte: the refill, rare, stays out of line.
    [[gnu::always_inline]] Ch Peek() { return at != end || owner->refill() ? *at : '\0'; }
    [[gnu::always_inline]] Ch Take() { return at != end || owner->refill() ? *at++ : '\0'; }
    size_t Tell() const { return before + static_cast<size_t>(at - begin); }
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }
  } stream{this};

  // On the reader's thread: the current piece is read through; waits for the next one.
  [[gnu::noinline]] bool refill() {
    std::unique_lock lock(m);
    stream.before += static_cast<size_t>(stream.at - stream.begin);
    stream.begin = stream.at = stream.end = nullptr;
    readerWaiting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return hasPiece || ended; });
    readerWaiting = false;
    if (!hasPiece) return false;
    hasPiece = false;
    stream.begin = stream.at = piece.data();
    stream.end = piece.data() + piece.size();
    return true;
  }

  void read() {
    Result<Value> result;
    try {
      rapidjson::Reader reader;
      rapidjson::ParseResult ok = reader.Parse < rapidjson::kParseDefaultFlags | detail::kReadFlags > (stream, handler);
      if (ok)
        result = std::move(root);
      else
        result = fail(detail::failureText(ok, handler.tooDeep));
    } catch (const std::exception& e) {
      result = fail(e.what());
    }
    std::lock_guard lock(m);
    outcome = std::move(result);
    readerDone = true;
    cv.notify_all();
  }

  // ---- What is kept of the text, and the list's elements handed over. ----
  ListingShape shape;
  OnElement onElement;
  OnRestart onRestart;
  Value root;
  Result<void> listError;
  bool listFailed = false;

  enum class Role { Path, List, Build, Skip };
  // Where the next member's value goes, decided by its key in an object on the path.
  enum class Next { Continue, Keep, Drop };

  struct Frame {
    Role role;
    std::string key;                                    // the key this container goes under in its parent (Build, Path)
    Value value;                                        // Build: the container being built; Path: the members kept
    size_t level = 0;                                   // Path: which key of the path its members continue with
    bool exactSeen = false;                             // Path: a member spelt exactly as that key has been met
    std::optional<std::pair<std::string, Value>> next;  // Path: the member that continues the path
    bool element = false;                               // Build: a list element, handed over once closed
  };
  static Frame frame(Role role, std::string key = {}, Value value = {}, size_t level = 0, bool element = false) {
    Frame f;
    f.role = role;
    if (role == Role::Path) value = Value::object();
    f.key = std::move(key);
    f.value = std::move(value);
    f.level = level;
    f.element = element;
    return f;
  }

  struct Handler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
    Impl* owner;
    std::vector<Frame> stack;
    std::string pendingKey;
    Next pending = Next::Drop;
    bool tooDeep = false;

    explicit Handler(Impl* o) : owner(o) {}

    // A scalar value: made into a Value only where it is kept or handed over.
    template <class Make>
    bool scalar(Make make) {
      if (stack.empty()) {
        owner->root = make();
        return true;
      }
      Frame& top = stack.back();
      switch (top.role) {
        case Role::Path:
          if (pending == Next::Continue) {
            owner->restart();
            top.next.emplace(std::move(pendingKey), make());
          } else if (pending == Next::Keep) {
            top.value.set(std::move(pendingKey), make());
          }
          return true;
        case Role::List: owner->deliver(make()); return true;
        case Role::Build:
          if (top.value.isObject())
            top.value.set(std::move(pendingKey), make());
          else
            top.value.push(make());
          return true;
        case Role::Skip: return true;
      }
      return true;
    }

    bool open(Kind kind) {
      if (stack.size() >= detail::kMaxDepth) {
        tooDeep = true;
        return false;
      }
      const ListingShape& shape = owner->shape;
      if (stack.empty()) {
        if (kind == Kind::Object && !shape.path.empty()) {
          stack.push_back(frame(Role::Path));
        } else {
          owner->root = emptyOf(kind);
          stack.push_back(frame(Role::Skip));
        }
        return true;
      }
      Frame& top = stack.back();
      switch (top.role) {
        case Role::Path: {
          if (pending == Next::Keep) {
            stack.push_back(frame(Role::Build, std::move(pendingKey), emptyOf(kind)));
            return true;
          }
          if (pending == Next::Drop) {
            stack.push_back(frame(Role::Skip));
            return true;
          }
          owner->restart();
          const size_t level = top.level + 1;
          top.next.emplace(pendingKey, emptyOf(kind));
          if (level < shape.path.size() && kind == Kind::Object)
            stack.push_back(frame(Role::Path, std::move(pendingKey), Value(), level));
          else if (level == shape.path.size() && kind == Kind::Array)
            stack.push_back(frame(Role::List));
          else
            stack.push_back(frame(Role::Skip));
          return true;
        }
        case Role::List:
          // Once an element failed, the later ones are only read.
          if (owner->listFailed)
            stack.push_back(frame(Role::Skip));
          else
            stack.push_back(frame(Role::Build, {}, emptyOf(kind), 0, true));
          return true;
        case Role::Build:
          stack.push_back(
              frame(Role::Build, top.value.isObject() ? std::move(pendingKey) : std::string(), emptyOf(kind)));
          return true;
        case Role::Skip: stack.push_back(frame(Role::Skip)); return true;
      }
      return true;
    }

    bool close() {
      Frame done = std::move(stack.back());
      stack.pop_back();
      Value value;
      switch (done.role) {
        case Role::List:
        case Role::Skip: return true;
        case Role::Build:
          if (done.element) {
            owner->deliver(std::move(done.value));
            return true;
          }
          value = std::move(done.value);
          break;
        case Role::Path:
          value = std::move(done.value);
          if (done.next) value.set(std::move(done.next->first), std::move(done.next->second));
          break;
      }
      if (stack.empty()) {
        owner->root = std::move(value);
        return true;
      }
      Frame& parent = stack.back();
      if (parent.role == Role::Path) {
        if (done.role == Role::Path)
          parent.next->second = std::move(value);  // the member continuing the path
        else
          parent.value.set(std::move(done.key), std::move(value));  // a kept member
      } else if (parent.value.isObject()) {
        parent.value.set(std::move(done.key), std::move(value));
      } else {
        parent.value.push(std::move(value));
      }
      return true;
    }

    bool Null() {
      return scalar([] { return Value(); });
    }
    bool Bool(bool b) {
      return scalar([b] { return Value(b); });
    }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
      return scalar([&] { return Value::numberText(std::string(s, n)); });
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
      return scalar([&] { return Value(std::string(s, n)); });
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
      Frame& top = stack.back();
      if (top.role == Role::Skip) return true;
      std::string_view key(s, n);
      if (top.role == Role::Path) {
        const ListingShape& shape = owner->shape;
        const std::string& onPath = shape.path[top.level];
        pending = Next::Drop;
        if (equalsCaseless(key, onPath)) {
          const bool exact = key == onPath;
          if (exact || !top.exactSeen) pending = Next::Continue;
          top.exactSeen = top.exactSeen || exact;
        } else {
          for (const std::string& k : shape.kept[top.level])
            if (equalsCaseless(key, k)) pending = Next::Keep;
        }
        if (pending == Next::Drop) return true;
      }
      pendingKey.assign(key);
      return true;
    }
    bool StartObject() { return open(Kind::Object); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Kind::Array); }
    bool EndArray(rapidjson::SizeType) { return close(); }
  } handler{this};

  // A member further on the path takes over: what was handed over of the list so far is void.
  void restart() {
    listError = {};
    listFailed = false;
    if (onRestart) onRestart();
  }

  void deliver(Value element) {
    if (listFailed) return;
    Result<void> r = onElement(element);
    if (!r) {
      listError = std::move(r);
      listFailed = true;
    }
  }
};

ListingReader::ListingReader(ListingShape shape, OnElement onElement, OnRestart onRestart, size_t gather)
    : impl_(std::make_unique<Impl>(std::move(shape), std::move(onElement), std::move(onRestart))) {
  impl_->gather = gather;
  // A process out of threads fails the listing as a reply that cannot be read, not the caller.
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->read(); });
  } catch (const std::system_error& e) {
    impl_->outcome = fail(std::string("json: no thread to read the reply: ") + e.what());
    impl_->readerDone = true;
  }
}

ListingReader::~ListingReader() {
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard lock(impl_->m);
    impl_->ended = true;
    impl_->hasPiece = false;
    // Nothing more is handed over to a caller that is going away.
    impl_->onElement = [](const Value&) { return Result<void>(); };
    impl_->onRestart = nullptr;
  }
  impl_->cv.notify_all();
  impl_->thread.join();
}

void ListingReader::feed(std::string_view piece) {
  if (piece.empty()) return;
  std::string& batch = impl_->batch;
  const size_t gather = impl_->gather;
  if (batch.size() + piece.size() < gather) {
    if (batch.capacity() < gather) batch.reserve(gather);
    batch.append(piece);
    return;
  }
  if (!batch.empty()) {
    batch.append(piece);
    handOver(batch);
    batch.clear();
    return;
  }
  handOver(piece);
}

void ListingReader::handOver(std::string_view piece) {
  Impl& i = *impl_;
  std::unique_lock lock(i.m);
  if (i.readerDone || i.ended) return;
  i.piece = piece;
  i.hasPiece = true;
  i.cv.notify_all();
  i.cv.wait(lock, [&] { return (i.readerWaiting && !i.hasPiece) || i.readerDone; });
}

Result<Value> ListingReader::finish() {
  Impl& i = *impl_;
  if (!i.batch.empty()) {
    handOver(i.batch);
    std::string().swap(i.batch);
  }
  {
    std::unique_lock lock(i.m);
    i.ended = true;
    i.cv.notify_all();
    i.cv.wait(lock, [&] { return i.readerDone; });
  }
  if (i.thread.joinable()) i.thread.join();
  return std::move(*i.outcome);
}

const Result<void>& ListingReader::listError() const { return impl_->listError; }

}  // namespace common::json
