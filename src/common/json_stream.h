// A reply that holds one long list, read as its bytes arrive: the list's elements are handed over
// one at a time, each as a small Value, and everything else the decoders need of the reply is kept
// as a Value of its own with the list left out. The reading rules are parseWhole's exactly (the
// same reader, the same flags, the same error texts and offsets, the same depth limit), and the
// kept document answers find()/findCaseless() as the whole one would, so the record decoders run
// on it unchanged.
//
//   common::json::ListingShape shape{{"result", "transactions"}, {{"error", "id"}, {"lastblock"}}};
//   common::json::ListingReader reader(shape, onElement, onRestart);
//   reader.feed(piece); ...                 // the body's bytes, in order, in pieces of any size
//   Result<Value> kept = reader.finish();   // parseWhole's failure, or the reply without the list
//
// Where the path's keys appear more than once, the member that find()/findCaseless() would pick
// in the whole document is the one read: an exact spelling wins over other spellings, a later
// member over an earlier one. When a later member takes over, `onRestart` is called and the
// elements handed over so far no longer count.
//
// The reader runs on a thread of its own, which only ever runs while feed() or finish() waits for
// it: RapidJSON's reader pulls its input and cannot be suspended, and this lets it pull from
// pieces that arrive over time without holding them all.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace common::json {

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

  // Pieces are gathered up to `gather` bytes before they are read: a socket delivers a long
  // reply in reads of a few kilobytes, and each handover to the reader's thread costs two thread
  // switches. 0 reads every piece as it comes.
  static constexpr size_t kGatherBytes = 64 * 1024;
  ListingReader(ListingShape shape, OnElement onElement, OnRestart onRestart, size_t gather = kGatherBytes);
  ~ListingReader();  // a reader not finished stops reading; nothing more is handed over
  ListingReader(const ListingReader&) = delete;
  ListingReader& operator=(const ListingReader&) = delete;

  // The next bytes of the text. Small pieces are gathered (copied) and read together; returns once what was handed over
  // is read (the elements it completes handed over), or at once when reading has already ended.
  void feed(std::string_view piece);
  // The end of the text: parseWhole's failure for the whole text, or the kept document, in which
  // the list read stands as an empty array (a value of another kind stands as itself, a container
  // as an empty one of its kind).
  Result<Value> finish();
  // The first failure of an element of the list that counts.
  const Result<void>& listError() const;

  struct Impl;

 private:
  void handOver(std::string_view piece);

  std::unique_ptr<Impl> impl_;
};

}  // namespace common::json
