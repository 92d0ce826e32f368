// The send ledger: what the gateway knows about every send made under a client's request id, kept
// so that one id pays at most once, also across restarts and crashes.
//
// A record goes pending before the daemon is asked (a synced write), then done with the
// reply the client was given, or failed when the send certainly paid nothing. A pending record
// whose send never reported back (the gateway died, or gave the request up at its time limit)
// stays pending: the daemon may have paid, and only a look at the wallet can tell.
//
// Layout, one LevelDB entry per id: key "send/<request id>", value a JSON object
//   {"state":"pending"|"done"|"failed","coin":…,"address":…,"amount":…,"at":<Unix seconds>,
//    "outputs":<a batch's outputs as one text, batches only>,
//    "reply":<the reply document, done and failed only>,
//    "bump":<the last fee bump of a done send, {"feerate","reply"} as one text, bumped ones only>}
// with "at" the time of the record's last change, which the purge reads of done and failed ones. A
// value that is there but is no such record (empty, not JSON, another state) is in doubt: it never
// lets a send through, and the purge keeps it.
//
// The store fails a claim rather than guess: damage met by a read, a write that failed, or a
// directory gone under the running process (kvstore/kvstore.h) fail the claim, and the send is not
// made.
//
// Threading: the calls are awaited from coroutines on any io threads. The reads and synced writes
// run on the ledger's own thread (net/grouping_thread.h), never on an io thread: the calls waiting
// when that thread comes free are one group, served in the order they were made, each meeting the
// records as the ones before it in the group left them, and the group's writes go to disk as one
// synced WriteBatch before any of them is answered. So of concurrent claims of one id exactly one
// is told to send, and a claim told Send has its pending record on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "kvstore/kvstore.h"
#include "net/grouping_thread.h"
#include "sends/request_id.h"

namespace sends {

// What a request asks to pay; a retry under the same id must ask the same, compared exactly
// (the amount as the text the client wrote). A single send names its address and amount; a batch
// names its outputs in order (payout_request.h's outputsIntent) and leaves those two empty.
struct SendIntent {
  std::string coin;
  std::string address;
  std::string amount;
  std::string outputs = {};  // a batch's; empty for a single send
  bool operator==(const SendIntent&) const = default;
};

// A record's state, stored as its name ("pending", "done", "failed").
enum class RecordState { Pending, Done, Failed };
std::string_view stateName(RecordState state);
// The state named `name`; none for any other text.
std::optional<RecordState> stateNamed(std::string_view name);

// What the ledger says about a request.
enum class Verdict {
  Send,      // recorded pending: make the send, then report its end
  Replay,    // done before with the same intent: answer `reply` again
  InDoubt,   // a send under this id is running, or ended without an answer
  Mismatch,  // the id was used for another coin, address, amount or outputs
};

struct Claim {
  Verdict verdict = Verdict::Send;
  std::string reply;  // for Replay
};

// A record as a reader sees it (SendLedger::read): its state, none for a value that is there but no
// record the gateway wrote (in doubt); the reply of a done or failed send; the last fee bump.
struct RecordView {
  std::optional<RecordState> state;
  SendIntent intent;
  std::string reply;
  std::string bump;  // {"feerate":"…","reply":"…"} as text; empty: never bumped
};

class SendLedger {
 public:
  SendLedger();
  ~SendLedger();  // ends the ledger thread once the calls handed to it are answered

  // Opens (creating) the store in `dir` and starts the ledger thread; records are kept `keepDays`
  // days after their last change. A damaged store fails with `damaged` set: its records cannot all
  // be read, so the ledger must not answer for any id until the store is repaired.
  common::Result<void, kvstore::OpenFailure> open(const std::string& dir, int64_t keepDays);

  // The calls below are coroutines that start when awaited and may outlive the caller's
  // temporaries: their arguments are taken by value.

  // The verdict for a send of `intent` under `id` at Unix time `now`; Send has written the
  // pending record. A failed record is sent again. Fails with the store's error text, and from
  // the first write that failed or the first sight of the store's directory gone or unwritable on,
  // every claim fails (kvstore/kvstore.h) until the gateway is restarted on a working store.
  boost::asio::awaitable<common::Result<Claim>> claim(std::string id, SendIntent intent, int64_t now);

  // The send under `id` ended: paid, answered `reply`; or certainly paid nothing, answered `reply`.
  boost::asio::awaitable<common::Result<void>> markDone(std::string id, SendIntent intent, std::string reply,
                                                        int64_t now);
  boost::asio::awaitable<common::Result<void>> markFailed(std::string id, SendIntent intent, std::string reply,
                                                          int64_t now);

  // The record under `id`, none for an id never claimed (or forgotten). Read on the ledger thread,
  // so it sees every write answered before it.
  boost::asio::awaitable<common::Result<std::optional<RecordView>>> read(std::string id);

  // Keeps `bump` (RecordView::bump's form) on the done record under `id`, the rest unchanged; fails
  // when the id has no done record.
  boost::asio::awaitable<common::Result<void>> markBumped(std::string id, std::string bump, int64_t now);

  // Removes every done or failed record whose last change is more than keepDays before `now`; the
  // number removed. A pending record and a value that is no record are kept, however old: the send
  // may have paid, so the id must stay in doubt until an operator settles it. The scan runs on the
  // caller's thread from a snapshot; the removal on the ledger thread, which looks at each record
  // again and keeps one changed since the scan (the same id sent again) or already gone, so the
  // number is what was removed.
  boost::asio::awaitable<common::Result<size_t>> purge(int64_t now);

  // Closes the store, waiting for a group or scan under way; every later call fails with "store is
  // not open". For the orderly stop.
  void close();

  int64_t keepDays() const { return keepDays_; }

  // Synchronous writes made so far: one per group that wrote anything.
  uint64_t syncedWrites() const { return store_.syncedWrites(); }

  // For tests only: runs on the ledger thread at the start of each group, with the group's size,
  // so a test can hold the thread and gather the calls made meanwhile into the next group. Set
  // before the first call.
  void setGroupHookForTest(std::function<void(size_t groupSize)> hook) { groupHook_ = std::move(hook); }

 private:
  struct ClaimJob {
    std::string id;
    SendIntent intent;
    int64_t now;
  };
  struct MarkJob {
    std::string id;
    RecordState state;
    SendIntent intent;
    std::string reply;
    int64_t now;
  };
  struct RemoveJob {
    std::vector<std::string> keys;  // found expired by the scan
    int64_t cutoff;
  };
  struct ReadJob {
    std::string id;
  };
  struct BumpJob {
    std::string id;
    std::string bump;
    int64_t now;
  };
  using Job = std::variant<ClaimJob, MarkJob, RemoveJob, ReadJob, BumpJob>;
  struct Answer {
    Claim claim;                            // of a ClaimJob
    size_t removed = 0;                     // of a RemoveJob
    std::optional<RecordView> record = {};  // of a ReadJob
  };
  using Outcome = common::Result<Answer>;

  boost::asio::awaitable<Outcome> run(Job job);
  boost::asio::awaitable<common::Result<void>> mark(MarkJob job);
  // On the ledger thread: one outcome per job of the group, in order.
  std::vector<Outcome> serveGroup(std::vector<Job>& jobs);

  // The store: shared by a group and the purge's scan, which LevelDB lets run side by side;
  // held alone by the close at the orderly stop.
  std::shared_mutex storeLock_;
  kvstore::KvStore store_;
  int64_t keepDays_ = 7;
  std::function<void(size_t)> groupHook_;
  std::unique_ptr<net::GroupingThread<Job, Outcome>> thread_;  // last: ended before the rest goes
};

// Unix time in seconds now.
int64_t unixNow();

}  // namespace sends
