// What the wallet poller has seen of its daemon from one pass to the next, to tell that the
// daemon has restarted (and with it forgotten the wallet fee): an uptime lower than the last one
// read, or an answer after calls that got none.
#pragma once

#include <cstdint>
#include <optional>

namespace coin {

class DaemonWatch {
 public:
  enum class Seen { Same, Restarted, BackAfterOutage };

  // The daemon answered; `uptime` is its seconds since start when it said them.
  Seen answered(std::optional<uint64_t> uptime) {
    Seen seen = Seen::Same;
    if (unreachable_) seen = Seen::BackAfterOutage;
    else if (uptime && lastUptime_ && *uptime < *lastUptime_) seen = Seen::Restarted;
    unreachable_ = false;
    if (uptime) lastUptime_ = uptime;
    return seen;
  }
  // A call got no answer: the daemon is down, or on its way down.
  void noAnswer() { unreachable_ = true; }
  bool unreachable() const { return unreachable_; }

 private:
  std::optional<uint64_t> lastUptime_;
  bool unreachable_ = false;
};

}  // namespace coin
