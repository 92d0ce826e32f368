// The send ledger: what the gateway knows about every send made under a client's request id, kept
// so that one id pays at most once, also across restarts and crashes.
//
// A record goes pending before the daemon is asked (a synchronous write), then done with the
// reply the client was given, or failed when the send certainly paid nothing. A pending record
// whose send never reported back (the gateway died, or gave the request up at its time limit)
// stays pending: the daemon may have paid, and only a look at the wallet can tell.
//
// Layout, one LevelDB entry per id: key "send/<request id>", value a JSON object
//   {"state":"pending"|"done"|"failed","coin":…,"address":…,"amount":…,"at":<Unix seconds>,
//    "reply":<the reply document, done and failed only>}
// with "at" the time of the record's last change, which the purge reads.
//
// The store fails a claim rather than guess: damage met by a read, a write that failed, or a
// directory gone under the running process (store/kvstore.h) fail the claim, and the send is not
// made.
//
// Threading: any thread. The check and the pending write of a claim happen under one lock, so of
// concurrent claims of one id exactly one is told to send.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sends/request_id.h"
#include "store/kvstore.h"

namespace sends {

// What a request asks to pay; a retry under the same id must ask the same, compared exactly
// (the amount as the text the client wrote).
struct SendIntent {
  std::string coin;
  std::string address;
  std::string amount;
  bool operator==(const SendIntent&) const = default;
};

// What the ledger says about a request.
enum class Verdict {
  Send,      // recorded pending: make the send, then report its end
  Replay,    // done before with the same intent: answer `reply` again
  InDoubt,   // a send under this id is running, or ended without an answer
  Mismatch,  // the id was used for another coin, address or amount
};

struct Claim {
  Verdict verdict = Verdict::Send;
  std::string reply;  // for Replay
};

class SendLedger {
 public:
  // Opens (creating) the store in `dir`; records are kept `keepDays` days after their last change.
  // A damaged store fails with `damaged` set: its records cannot all be read, so the ledger must
  // not answer for any id until the store is repaired.
  common::Result<void, store::OpenFailure> open(const std::string& dir, int64_t keepDays);

  // The verdict for a send of `intent` under `id` at Unix time `now`; Send has written the
  // pending record. A failed record is sent again. Fails with the store's error text, and from
  // the first write that failed or the first sight of the store's directory gone or unwritable on,
  // every claim fails (store/kvstore.h) until the gateway is restarted on a working store.
  common::Result<Claim> claim(std::string_view id, const SendIntent& intent, int64_t now);

  // The send under `id` ended: paid, answered `reply`; or certainly paid nothing, answered `reply`.
  common::Result<void> markDone(std::string_view id, const SendIntent& intent, std::string_view reply, int64_t now);
  common::Result<void> markFailed(std::string_view id, const SendIntent& intent, std::string_view reply, int64_t now);

  // Removes every record whose last change is more than keepDays before `now`; the number removed.
  common::Result<size_t> purge(int64_t now);

  // Closes the store, waiting for a claim, mark or purge under way; every later call fails with
  // "store is not open". For the orderly stop.
  void close();

  int64_t keepDays() const { return keepDays_; }

 private:
  common::Result<void> write(std::string_view id, std::string_view state, const SendIntent& intent,
                             std::string_view reply, int64_t now);

  std::mutex lock_;  // a claim's read and write, and every mark, as one step
  store::KvStore store_;
  int64_t keepDays_ = 7;
};

// Unix time in seconds now.
int64_t unixNow();

}  // namespace sends
