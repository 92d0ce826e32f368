// One event of the chain follower: what happened to one wallet record (a transaction output of a
// receive, or a send), as the webhooks post it and the store keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace events {

// A wallet record as the follower reports it: its identity and the figures every event of it
// carries. The amount is the daemon's decimal text, never read into a float.
struct RecordFacts {
  std::string kind;  // "deposit" (receive) or "payout" (send)
  std::string txid;
  uint64_t vout = 0;
  std::string address;
  std::string amount;
  std::string requestid;  // empty: not known
};

struct Event {
  uint64_t seq = 0;
  std::string coin;
  std::string state;          // "seen", "confirmed", "reverted"
  int64_t confirmations = 0;  // the threshold reached; for "reverted" the highest reported before
  RecordFacts record;
  std::optional<std::string> blockhash;  // none while unconfirmed
  std::optional<int64_t> blockheight;
  int64_t time = 0;        // Unix seconds when the follower recorded it
  std::string replacedby;  // empty: not known
};

// "<coin>-<seq>": unique and stable across redeliveries.
std::string eventId(std::string_view coin, uint64_t seq);

// The event's JSON in its fixed member order: id, seq, coin, kind, state, confirmations, txid,
// vout, address, amount (a string), blockhash, blockheight (both null while unconfirmed), time,
// then requestid and replacedby when known.
std::string eventJson(const Event& e);

// Reads the members back (the store's own text; the tests' receiver).
common::Result<Event> parseEvent(std::string_view json);

}  // namespace events
