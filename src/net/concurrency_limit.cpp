#include "net/concurrency_limit.h"

#include <algorithm>
#include <cmath>

namespace net {

ConcurrencyLimit::ConcurrencyLimit(Settings settings) : settings_(settings) {
  if (settings_.floor < 1) settings_.floor = 1;
  if (settings_.ceiling < settings_.floor) settings_.ceiling = settings_.floor;
  limit_ = static_cast<double>(
      std::clamp(settings_.initial == 0 ? settings_.floor : settings_.initial, settings_.floor, settings_.ceiling));
  refusalCap_ = static_cast<double>(settings_.ceiling);
}

void ConcurrencyLimit::setLimit(double value) {
  limit_ = std::clamp(value, static_cast<double>(settings_.floor), static_cast<double>(settings_.ceiling));
}

void ConcurrencyLimit::startWindow() {
  samples_ = 0;
  sum_ = Duration{0};
  used_ = false;
  cutByRefusal_ = false;
  started_ = false;
}

void ConcurrencyLimit::answered(Duration roundTrip, size_t inFlight, TimePoint now) {
  if (roundTrip <= Duration{0}) roundTrip = Duration{1};
  if (!started_) {
    // The window began when its first answer's call went out.
    started_ = true;
    windowStart_ = now - roundTrip;
  }
  ++samples_;
  sum_ += roundTrip;
  if (inFlight >= current()) used_ = true;
  if (samples_ >= std::max(current(), kLeastWindow) && now - windowStart_ >= settings_.leastWindowTime)
    windowEnded(now);
}

void ConcurrencyLimit::refused() {
  if (cutByRefusal_) return;
  windowsSinceRefusal_ = 0;
  refusalCap_ = std::max(static_cast<double>(settings_.floor), std::floor(static_cast<double>(current()) * 0.9));
  // A refusal during the probe means the floor is more than the server takes now: the limit
  // stays there, and the probe's minimum is still taken at its window's end.
  if (!probing_) setLimit(limit_ / 2);
  startWindow();
  cutByRefusal_ = true;
  lastRate_ = 0;  // the window cut short has no throughput to compare
}

void ConcurrencyLimit::windowEnded(TimePoint now) {
  const Duration average = sum_ / static_cast<int64_t>(samples_);
  const bool used = used_;
  const double seconds = std::chrono::duration<double>(now - windowStart_).count();
  const double rate = seconds > 0 ? static_cast<double>(samples_) / seconds : 0;
  startWindow();

  const double limitNow = limit_;
  const double limitBefore = lastLimit_;
  const double rateBefore = lastRate_;
  lastLimit_ = limitNow;
  lastRate_ = rate;

  // Only a window with the limit in use tells what the server does under it: the calls of an
  // idle spell, one at a time, would set a minimum no load can come near.
  if (probing_) {
    probing_ = false;
    if (used) minimum_ = average;
    setLimit(beforeProbe_);
    return;
  }
  if (used && (minimum_ == Duration{0} || average < minimum_)) minimum_ = average;
  if (minimum_ == Duration{0}) return;

  const double allowed = settings_.tolerance * static_cast<double>(minimum_.count());
  const double seen = static_cast<double>(average.count());
  const bool raised = rateBefore > 0 && limitNow > limitBefore;
  const bool paid = raised && rate >= rateBefore * kWorthwhileGain;
  if (used && (seen <= allowed || paid)) {
    stuckWindows_ = 0;
    if (limit_ < refusalCap_) setLimit(std::min(limit_ + std::sqrt(limit_), refusalCap_));
  } else if (seen > allowed) {
    if (raised) {
      setLimit(limitBefore);
    } else if (seen > allowed * settings_.tolerance) {
      heldWindows_ = 0;
      setLimit(limit_ * std::max(0.5, allowed / seen));
    } else if (used && ++heldWindows_ >= kRetryRaiseWindows && limit_ < refusalCap_) {
      // Held long enough: another raise is tried, and judged by the window after as any other.
      heldWindows_ = 0;
      setLimit(std::min(limit_ + std::sqrt(limit_), refusalCap_));
    }
    // Held at the floor by a latency that does not come down: the server is slower now, and its
    // minimum is what it shows at the floor.
    if (used && current() == settings_.floor && ++stuckWindows_ >= kStuckWindows) {
      stuckWindows_ = 0;
      minimum_ = average;
    }
  }

  if (++windowsSinceRefusal_ >= kCapRelaxWindows) {
    windowsSinceRefusal_ = 0;
    refusalCap_ = std::min(refusalCap_ + 1, static_cast<double>(settings_.ceiling));
  }
  if (++windowsSinceProbe_ >= kProbeEvery) {
    windowsSinceProbe_ = 0;
    beforeProbe_ = limit_;
    probing_ = true;
    limit_ = static_cast<double>(settings_.floor);
  }
}

}  // namespace net
