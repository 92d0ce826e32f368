#include "bitcoin/address_index.h"

#include "common/json.h"
#include "common/record.h"
#include "common/stop_hooks.h"

namespace bitcoin {

namespace {

// The last index handed out, from the stored text: none, or an empty value, before the first.
common::Result<uint64_t> lastIndex(const std::optional<std::string>& stored) {
  uint64_t last = 0;
  if (!stored || stored->empty()) return last;
  auto value = common::json::parseWhole(*stored);
  common::Result<void> read = value ? common::decode(*value, last) : common::Result<void>(common::fail(value.error()));
  if (read && last > 0xFFFFFFFFu) read = common::fail("json: cannot unmarshal number into value of type uint32");
  if (!read) return common::fail(read.error());
  return last;
}

std::unexpected<IndexRefusal> refused(IndexRefusal refusal) { return common::fail(std::move(refusal)); }

}  // namespace

AddressIndex::AddressIndex() = default;
AddressIndex::~AddressIndex() = default;

bool AddressIndex::open(const std::string& dbPath) {
  if (!store_.InitLeveldbstore(dbPath)) return false;
  // Closed under the lock a group holds, so a request still running when the stop's limit has
  // passed finds the store closed (and is refused) rather than half torn down.
  common::atOrderlyStop([this] {
    std::lock_guard guard(lock_);
    store_.close();
  });
  thread_ = std::make_unique<net::GroupingThread<Request, IndexTurn>>(
      [this](std::vector<Request>& requests) { return serveGroup(requests.size()); });
  return true;
}

boost::asio::awaitable<IndexTurn> AddressIndex::next() {
  if (!thread_) co_return IndexTurn{"", refused({IndexRefusal::Why::ReadFailed, "store is not open"})};
  co_return co_await thread_->run(Request{});
}

std::vector<IndexTurn> AddressIndex::serveGroup(size_t requests) {
  std::vector<IndexTurn> turns(requests);
  std::lock_guard guard(lock_);
  if (groupHook_) groupHook_(requests);
  auto stored = store_.Get(kIndexKey);
  if (!stored) {
    for (IndexTurn& t : turns) t.address = refused({IndexRefusal::Why::ReadFailed, stored.error()});
    return turns;
  }
  // What each request would read had it come alone: the stored value, then the index the request
  // before it took.
  std::optional<std::string> current = std::move(*stored);
  std::vector<IndexTurn*> taking;  // the turns whose index the write below makes theirs
  for (IndexTurn& turn : turns) {
    turn.storedSeen = current.value_or("");
    auto last = lastIndex(current);
    if (!last) {
      turn.address = refused({IndexRefusal::Why::Unreadable, last.error()});
      continue;
    }
    if (*last >= kLastPublicIndex) {
      turn.address = refused({IndexRefusal::Why::RangeUsedUp, "", *last});
      continue;
    }
    const auto index = static_cast<uint32_t>(*last + 1);
    common::Result<std::string> address =
        key_ ? hd::childAddress(*key_, index) : common::fail("no extended public key");
    if (!address) {
      turn.address = refused({IndexRefusal::Why::NoAddress, address.error(), *last, index});
      continue;
    }
    turn.address = IndexedAddress{index, std::move(*address)};
    taking.push_back(&turn);
    current = std::to_string(index);
  }
  if (taking.empty()) return turns;
  // One synced write for the group: the last index is on disk before any of its addresses leaves.
  if (auto put = store_.Put(kIndexKey, *current); !put)
    for (IndexTurn* t : taking) t->address = refused({IndexRefusal::Why::WriteFailed, put.error()});
  return turns;
}

}  // namespace bitcoin
