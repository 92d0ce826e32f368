// What the wallet poller has seen of its daemon from one pass to the next, to tell that the
// daemon has restarted (and with it forgotten the wallet fee) without a call that got no answer:
// an uptime lower than the last one read.
#pragma once

#include <cstdint>
#include <optional>

namespace coin {

class DaemonWatch {
 public:
  // The daemon answered, with its seconds since start when it said them; true when they are
  // fewer than last time: it restarted in between.
  bool restartedBefore(std::optional<uint64_t> uptime) {
    bool restarted = uptime && lastUptime_ && *uptime < *lastUptime_;
    unreachable_ = false;
    if (uptime) lastUptime_ = uptime;
    return restarted;
  }
  // A call got no answer: the daemon is down or on its way down. The caller counts the fee lost
  // at once, so the uptime after it starts afresh.
  void noAnswer() {
    unreachable_ = true;
    lastUptime_.reset();
  }
  bool unreachable() const { return unreachable_; }

 private:
  std::optional<uint64_t> lastUptime_;
  bool unreachable_ = false;
};

}  // namespace coin
