#include "common/stop_hooks.h"

#include <mutex>
#include <utility>
#include <vector>

namespace common {

namespace {

struct StopHooks {
  std::mutex mutex;
  std::vector<std::function<void()>> closers;
};

StopHooks& hooks() {
  static StopHooks instance;
  return instance;
}

}  // namespace

void atOrderlyStop(std::function<void()> closer) {
  StopHooks& h = hooks();
  std::lock_guard lock(h.mutex);
  h.closers.push_back(std::move(closer));
}

void runStopHooks() {
  std::vector<std::function<void()>> closers;
  {
    StopHooks& h = hooks();
    std::lock_guard lock(h.mutex);
    closers.swap(h.closers);
  }
  for (auto it = closers.rbegin(); it != closers.rend(); ++it) (*it)();
}

}  // namespace common
