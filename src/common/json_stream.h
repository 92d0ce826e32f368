// A reply that holds one long list, read as its bytes arrive: the list's elements are handed over
// one at a time, each as a small Value (or counted straight from its text, below), and everything else the decoders
// need of the reply is kept as a Value of its own with the list left out. The reading rules are parseWhole's exactly
// (the same reader, the same flags, the same error texts and offsets, the same depth limit), and the kept document
// answers find()/findCaseless() as the whole one would, so the record decoders run on it unchanged.
//
//   common::json::ListingShape shape{{"result", "transactions"}, {{"error", "id"}, {"lastblock"}}};
//   common::json::ListingReader reader(shape, onElement, onRestart, gather, &fastPath);
//   reader.feed(piece); ...                 // the body's bytes, in order, in pieces of any size
//   Result<Value> kept = reader.finish();   // parseWhole's failure, or the reply without the list
//
// Where the path's keys appear more than once, the member that find()/findCaseless() would pick
// in the whole document is the one read: an exact spelling wins over other spellings, a later
// member over an earlier one. When a later member takes over, `onRestart` is called and the
// elements handed over so far no longer count.
//
// The list's records are read on the feeding thread where they can be: a scan follows the text
// as it arrives (strings, escapes and nesting carried from piece to piece), and each element
// of the list that a ListingFastPath reads whole and is sure of is counted there, straight from
// its bytes. Everything else, the text around the list and every element the fast path hands
// back, is read by RapidJSON's reader on a thread of its own, which only ever runs while feed()
// or finish() waits for it: RapidJSON's reader pulls its input and cannot be suspended, and this
// lets it pull from pieces that arrive over time without holding them all. That reader sees the
// text with the elements read on the feeding thread stood in for by one small value and the
// white space between them left out, at their places in the text, so that every failure it meets
// and its offset are the whole text's; the elements it reads are handed over in text order
// between those counted on the feeding thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/flat_record.h"
#include "common/json.h"
#include "common/result.h"

namespace common::json {

// Reads elements of the list straight from their text, for a ListingReader.
class ListingFastPath {
 public:
  virtual ~ListingFastPath() = default;
  // The element at the start of `text` (its first byte, and as much as has arrived). Read: it is
  // counted as onElement would have counted it, and was `used` bytes long. Short: it goes on past
  // `text`. Unsure: nothing is counted, and the full reading takes the element.
  virtual FlatRecordReader::Outcome element(std::string_view text, size_t& used) = 0;
};

struct ListingShape {
  // Keys from the root object to the list, each matched without regard to case.
  std::vector<std::string> path;
  // For each object on the path (the root first), the keys of the members kept whole; members of
  // any other key are read and dropped.
  std::vector<std::vector<std::string>> kept;
};

class ListingReader {
 public:
  // An element of the list; a failure stops the handing over of that list's later elements and is
  // kept as listError().
  using OnElement = std::function<Result<void>(const Value&)>;
  using OnRestart = std::function<void()>;

  // What the reader's thread is to read is gathered up to `gather` bytes before it is handed
  // over: a socket delivers a long reply in reads of a few kilobytes, and each handover costs two
  // thread switches (the pieces themselves are scanned as they come). 0 hands over after every
  // piece.
  static constexpr size_t kGatherBytes = 64 * 1024;
  // An element still unfinished after this many bytes is left to the full reading, so that the
  // bytes held for the fast path stay bounded.
  static constexpr size_t kLongestFastElement = 64 * 1024;
  // `fast`, if given, must outlive the reader.
  ListingReader(ListingShape shape, OnElement onElement, OnRestart onRestart, size_t gather = kGatherBytes,
                ListingFastPath* fast = nullptr);
  ~ListingReader();  // a reader not finished stops reading; nothing more is handed over
  ListingReader(const ListingReader&) = delete;
  ListingReader& operator=(const ListingReader&) = delete;

  // The next bytes of the text, scanned where they lie; returns once what was handed over is read
  // (the elements it completes handed over or counted), or at once when reading has already ended.
  void feed(std::string_view piece);
  // The end of the text: parseWhole's failure for the whole text, or the kept document, in which
  // the list read stands as an empty array (a value of another kind stands as itself, a container
  // as an empty one of its kind).
  Result<Value> finish();
  // The first failure of an element of the list that counts.
  const Result<void>& listError() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace common::json
