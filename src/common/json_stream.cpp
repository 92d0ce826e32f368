#include "common/json_stream.h"

#include <algorithm>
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
  // What the reader's thread is given to read: bytes, in runs, each run at its place in the text.
  struct Run {
    size_t from;  // where its bytes begin in `bytes`
    size_t at;    // where they sit in the text
    // "0 " standing in for elements counted on the feeding thread (the blank ends the number
    // whatever follows it)
    bool standIn;
  };
  struct Given {
    std::string bytes;
    std::vector<Run> runs;
  };
  std::mutex m;
  std::condition_variable cv;
  const Given* given = nullptr;  // handed over by the feeding thread, not yet taken by the reader
  bool readerWaiting = false;    // the reader has read all it was given
  bool ended = false;            // no more will come
  bool readerDone = false;
  size_t gather = 0;
  std::thread thread;
  std::optional<Result<Value>> outcome;
  size_t total = 0;  // bytes of the text fed so far

  // RapidJSON's input stream over the runs as they come; '\0' once they have ended.
  struct Stream {
    using Ch = char;
    Impl* owner;
    const char* begin = nullptr;
    const char* at = nullptr;
    const char* end = nullptr;
    size_t base = 0;  // where `begin` sits in the text

    // The reader calls these for every byte: the next run, rare, stays out of line.
    [[gnu::always_inline]] Ch Peek() { return at != end || owner->nextRun() ? *at : '\0'; }
    [[gnu::always_inline]] Ch Take() { return at != end || owner->nextRun() ? *at++ : '\0'; }
    size_t Tell() const { return base + static_cast<size_t>(at - begin); }
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    size_t PutEnd(Ch*) { return 0; }
  } stream{this};
  const Given* reading = nullptr;  // the reader's: what it reads now
  size_t nextRunAt = 0;            // the reader's: the run it reads next
  bool standIn = false;            // the reader's: the value it reads next in the list stands in

  // On the reader's thread: the current run is read through; moves to the next one, waiting for
  // more when what was given is read.
  [[gnu::noinline]] bool nextRun() {
    for (;;) {
      if (reading && nextRunAt < reading->runs.size()) {
        const Run& r = reading->runs[nextRunAt];
        const size_t to =
            nextRunAt + 1 < reading->runs.size() ? reading->runs[nextRunAt + 1].from : reading->bytes.size();
        ++nextRunAt;
        if (to == r.from) continue;
        stream.begin = stream.at = reading->bytes.data() + r.from;
        stream.end = reading->bytes.data() + to;
        stream.base = r.at;
        if (r.standIn) standIn = true;
        return true;
      }
      std::unique_lock lock(m);
      reading = nullptr;
      readerWaiting = true;
      cv.notify_all();
      cv.wait(lock, [&] { return given != nullptr || ended; });
      readerWaiting = false;
      if (!given) {
        stream.begin = stream.at = stream.end = nullptr;
        stream.base = total;
        return false;
      }
      reading = std::exchange(given, nullptr);
      nextRunAt = 0;
    }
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
        case Role::List:
          if (owner->standIn) {
            owner->standIn = false;  // elements the feeding thread counted
            return true;
          }
          owner->deliver(make());
          return true;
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

  // ---- The scan on the feeding thread. ----
  ListingFastPath* fast = nullptr;
  std::string held;            // the start of an element the last piece left unfinished
  size_t heldAt = 0;           // where the bytes scanned next sit in the text
  Given out;                   // what the reader's thread is to read next
  bool outHasElement = false;  // `out` holds an element for the reader to hand over

  // Where the scan is: outside the list (everything read by the reader's thread, the scan only
  // looking for the list's start), in the list before its first element, after a comma, after an
  // element, inside an element the reader's thread takes, or past caring (the reading failed).
  enum class Mode { Outside, First, Next, After, Element, Over };
  Mode mode = Mode::Outside;
  // Outside: the nesting and strings of the text, and whether the last text closed in an object
  // at the list's parent level may name the list.
  size_t depth = 0;
  bool inString = false, escaped = false;
  std::string lastText;
  bool lastTextOdd = false;  // escaped or long: compared by the reader's thread only
  bool keyMayName = false;
  // In the list: a comma not yet given to the reader, and whether the last thing given was a
  // stand-in (then elements counted after it need none of their own).
  bool commaHeld = false;
  size_t commaAt = 0;
  bool lastStoodIn = false;
  // White space left out after the last element given, and where its last byte was.
  bool spaceLeft = false;
  size_t spaceAt = 0;
  // Element: the framing of an element the reader's thread takes.
  enum class Framing { Start, Container, String, Bare };
  Framing framing = Framing::Start;
  size_t framingDepth = 0;
  bool framingString = false, framingEscaped = false;

  static constexpr size_t kTextKept = 64;

  static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  // One byte inside a string: whether it is the closing quote, with `escaped` telling whether the
  // byte before it was an escaping backslash (an escaped quote does not close it).
  static bool closesString(char c, bool& escaped) {
    if (escaped) {
      escaped = false;
      return false;
    }
    if (c == '\\') escaped = true;
    return c == '"';
  }

  void give(const char* p, size_t n, size_t at) {
    if (n == 0) return;
    if (!out.runs.empty()) {
      const Run& last = out.runs.back();
      if (!last.standIn && last.at + (out.bytes.size() - last.from) == at) {
        out.bytes.append(p, n);
        return;
      }
    }
    out.runs.push_back(Run{out.bytes.size(), at, false});
    out.bytes.append(p, n);
  }
  void giveStandIn(size_t at) {
    out.runs.push_back(Run{out.bytes.size(), at, true});
    out.bytes.append("0 ");
  }
  void giveComma() {
    if (!commaHeld) return;
    give(",", 1, commaAt);
    commaHeld = false;
    lastStoodIn = false;
  }

  // Hands `out` to the reader's thread and waits until it is read.
  void handOver() {
    if (out.runs.empty()) return;
    {
      std::unique_lock lock(m);
      if (!readerDone && !ended) {
        given = &out;
        cv.notify_all();
        cv.wait(lock, [&] { return (readerWaiting && given == nullptr) || readerDone; });
        given = nullptr;
      }
      if (readerDone) mode = Mode::Over;
    }
    out.bytes.clear();
    out.runs.clear();
    outHasElement = false;
  }

  bool readerInList() {
    std::lock_guard lock(m);
    return !readerDone && !handler.stack.empty() && handler.stack.back().role == Role::List;
  }

  // Whether an element may be counted here: what the reader's thread was given before it is read
  // first, so that the elements count in text order and a failed one stops the counting.
  bool mayCount() {
    if (outHasElement) handOver();
    return mode != Mode::Over && !listFailed;
  }

  // Outside the list, from b[i] (at held's place in the text): everything goes to the reader's
  // thread; stops after the opening of the list.
  size_t outside(const char* b, size_t n, size_t i) {
    const size_t level = shape.path.size();
    const size_t from = i;
    for (; i < n; ++i) {
      const char c = b[i];
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = lastTextOdd = true;
        } else if (c == '"') {
          inString = false;
          if (depth == level) keyMayName = lastTextOdd || equalsCaseless(lastText, shape.path.back());
        } else if (depth == level && !lastTextOdd) {
          if (lastText.size() < kTextKept)
            lastText.push_back(c);
          else
            lastTextOdd = true;
        }
        continue;
      }
      switch (c) {
        case '"':
          inString = true;
          lastText.clear();
          lastTextOdd = false;
          break;
        case '{': ++depth; break;
        case '}':
          if (depth > 0) --depth;
          break;
        case ']':
          if (depth > 0) --depth;
          break;
        case '[':
          ++depth;
          if (depth == level + 1 && keyMayName) {
            keyMayName = false;
            give(b + from, i + 1 - from, heldAt + from);
            handOver();
            if (mode == Mode::Outside && readerInList()) {
              mode = Mode::First;
              commaHeld = lastStoodIn = false;
            }
            return i + 1;
          }
          break;
        default: break;
      }
    }
    give(b + from, i - from, heldAt + from);
    return i;
  }

  // An element the reader's thread takes, from b[i]: found by its framing, given as it is.
  size_t element(const char* b, size_t n, size_t i) {
    const size_t from = i;
    bool over = false;
    for (; i < n && !over; ++i) {
      const char c = b[i];
      switch (framing) {
        case Framing::Start:
          framing = c == '{' || c == '[' ? Framing::Container : c == '"' ? Framing::String : Framing::Bare;
          framingDepth = 1;
          framingString = framingEscaped = false;
          if (framing == Framing::Bare) --i;  // its first byte is read as part of it below
          break;
        case Framing::Container:
          if (framingString) {
            if (closesString(c, framingEscaped)) framingString = false;
          } else if (c == '"') {
            framingString = true;
          } else if (c == '{' || c == '[') {
            ++framingDepth;
          } else if ((c == '}' || c == ']') && --framingDepth == 0) {
            over = true;
          }
          break;
        case Framing::String:
          if (closesString(c, framingEscaped)) over = true;
          break;
        case Framing::Bare:
          if (isSpace(c) || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"' || c == ':') {
            over = true;
            --i;  // not part of it
          }
          break;
      }
    }
    give(b + from, i - from, heldAt + from);
    outHasElement = true;
    if (over) {
      framing = Framing::Start;
      mode = Mode::After;
      lastStoodIn = spaceLeft = false;
    }
    return i;
  }

  // Scans b[0, n), which sits at heldAt in the text, and returns how much of it was scanned
  // through, stopping once past `enough`; `last`: the text ends at n.
  size_t scan(const char* b, size_t n, bool last, size_t enough) {
    size_t i = 0;
    while (i < n && mode != Mode::Over && i <= enough) {
      if (mode == Mode::Outside) {
        i = outside(b, n, i);
        continue;
      }
      if (mode == Mode::Element) {
        i = element(b, n, i);
        continue;
      }
      const char c = b[i];
      if (isSpace(c)) {
        spaceAt = heldAt + i;
        spaceLeft = true;
        ++i;
        continue;
      }
      const size_t at = heldAt + i;
      if (mode == Mode::After) {
        if (c == ',') {
          commaHeld = true;
          commaAt = at;
          mode = Mode::Next;
          ++i;
        } else {
          // The list's end, or what the reader's thread fails on: read from here as it stands,
          // still apart from an element that has no end of its own (a number, a word).
          if (spaceLeft) give(" ", 1, spaceAt);
          mode = Mode::Outside;
        }
        continue;
      }
      if (c == ']' || (mode == Mode::Next && c == ',')) {
        giveComma();
        mode = Mode::Outside;
        continue;
      }
      if (c == '{' && fast && mayCount()) {
        size_t used = 0;
        const FlatRecordReader::Outcome o = fast->element(std::string_view(b + i, n - i), used);
        if (o == FlatRecordReader::Outcome::Read) {
          if (commaHeld && lastStoodIn) {
            commaHeld = false;  // this element is in the stand-in already given
          } else {
            giveComma();
            giveStandIn(at);
            lastStoodIn = true;
          }
          i += used;
          mode = Mode::After;
          spaceLeft = false;
          continue;
        }
        if (o == FlatRecordReader::Outcome::Short && !last && n - i < kLongestFastElement) break;
      }
      if (mode == Mode::Over) break;
      giveComma();
      mode = Mode::Element;
    }
    heldAt += i;
    if (last) {
      if (mode != Mode::Over) giveComma();
      handOver();
    } else if (out.bytes.size() >= gather) {
      handOver();
    }
    return i;
  }

  // The pieces are scanned where they lie; only an element a piece leaves unfinished is copied,
  // and completed from the next piece's first bytes, so many at a time: at least kCatchUp, and as
  // many as are held already, so that a long element is scanned again a few times, not once per
  // kCatchUp of its length.
  static constexpr size_t kCatchUp = 1024;
  void take(std::string_view piece) {
    while (!held.empty() && !piece.empty() && mode != Mode::Over) {
      const size_t before = held.size();
      const size_t added = std::min(piece.size(), std::max(kCatchUp, before));
      held.append(piece.data(), added);
      const size_t used = scan(held.data(), held.size(), false, before);
      if (used >= before) {
        piece.remove_prefix(used - before);
        held.clear();
      } else {
        held.erase(0, used);
        piece.remove_prefix(added);
      }
    }
    if (!held.empty() || mode == Mode::Over) return;
    const size_t used = scan(piece.data(), piece.size(), false, piece.size());
    held.assign(piece.substr(used));
  }
};

ListingReader::ListingReader(ListingShape shape, OnElement onElement, OnRestart onRestart, size_t gather,
                             ListingFastPath* fast)
    : impl_(std::make_unique<Impl>(std::move(shape), std::move(onElement), std::move(onRestart))) {
  impl_->gather = gather;
  impl_->fast = fast;
  // A process out of threads fails the listing as a reply that cannot be read, not the caller.
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->read(); });
  } catch (const std::system_error& e) {
    impl_->outcome = fail(std::string("json: no thread to read the reply: ") + e.what());
    impl_->readerDone = true;
    impl_->mode = Impl::Mode::Over;
  }
}

ListingReader::~ListingReader() {
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard lock(impl_->m);
    impl_->ended = true;
    impl_->given = nullptr;
    // Nothing more is handed over to a caller that is going away.
    impl_->onElement = [](const Value&) { return Result<void>(); };
    impl_->onRestart = nullptr;
  }
  impl_->cv.notify_all();
  impl_->thread.join();
}

void ListingReader::feed(std::string_view piece) {
  Impl& i = *impl_;
  if (piece.empty() || i.mode == Impl::Mode::Over) return;
  i.total += piece.size();
  i.take(piece);
}

Result<Value> ListingReader::finish() {
  Impl& i = *impl_;
  if (i.mode != Impl::Mode::Over) i.scan(i.held.data(), i.held.size(), true, i.held.size());
  std::string().swap(i.held);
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
