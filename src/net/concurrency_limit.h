// How many calls a server should have in flight, judged from what its answers show: a gradient
// limiter. Pure arithmetic on the samples it is given; no clock, no lock, no thread (the caller
// serialises the calls, the connection pool under its mutex).
//
//   net::ConcurrencyLimit limit({.floor = 4, .ceiling = 64});
//   limit.answered(roundTrip, callsInFlight);   // each answer: its round trip, and the calls in
//                                               // flight when it ended (itself included)
//   limit.refused();                            // the server refused the work: its queue is full
//   ... limit.current() ...                     // the calls to allow in flight now
//
// The contract:
//   - current() is always within [floor, ceiling]; it starts at `initial` (clamped).
//   - The answers are judged a window at a time: a window is max(current(), kLeastWindow) answers.
//     At a window's end its average round trip is compared with the server's recent minimum (the
//     least round trip of any window since the minimum was last taken anew). With the average at
//     most `tolerance` times the minimum, and the limit in use during the window (some answer
//     ended with current() calls in flight), the limit grows by its square root: throughput still
//     grows with concurrency while the latency does not climb. An average above that shrinks the
//     limit in proportion (limit × tolerance × minimum / average, at most halving it a window).
//   - A refusal halves the limit at once, and the refusals of calls that were already in flight
//     then (the rest of that window) do not halve it again. The window starts anew. Growth then
//     stops short of the limit refused (nine tenths of it), a cap that rises by one every
//     kCapRelaxWindows windows without a refusal, so that a server given more room is found again
//     at the cost of a refusal now and then (for a server whose queue is no deeper than its
//     threads; a deeper one stops the growth by its latency first).
//   - The minimum is taken anew so that a server that became slower for good (or faster) is
//     judged against itself: every kProbeEvery windows the limit drops to the floor for one window
//     whose least round trip becomes the minimum, and the limit goes back to where it was; and a
//     limit held at the floor by latency for kStuckWindows windows in a row takes that window's
//     least round trip as the minimum at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace net {

class ConcurrencyLimit {
 public:
  using Duration = std::chrono::nanoseconds;

  struct Settings {
    size_t floor = 4;
    size_t ceiling = 64;
    size_t initial = 0;       // 0: the floor
    double tolerance = 2.0;   // average round trip allowed, in multiples of the recent minimum
  };

  static constexpr size_t kLeastWindow = 8;
  static constexpr size_t kProbeEvery = 200;
  static constexpr size_t kStuckWindows = 4;
  static constexpr size_t kCapRelaxWindows = 64;

  explicit ConcurrencyLimit(Settings settings);

  size_t current() const { return static_cast<size_t>(limit_); }
  size_t floor() const { return settings_.floor; }
  size_t ceiling() const { return settings_.ceiling; }

  // One answer: its round trip (the exchange, not the wait for a turn), and the calls in flight
  // when it ended, itself included.
  void answered(Duration roundTrip, size_t inFlight);
  // The server refused a call's work (its queue full, or it is warming up).
  void refused();

  // For tests and traces: the recent minimum round trip (zero before the first window ended), and
  // whether the limit is at the floor to take the minimum anew.
  Duration minimum() const { return minimum_; }
  bool probing() const { return probing_; }

 private:
  void windowEnded();
  void startWindow();
  void setLimit(double value);

  Settings settings_;
  double limit_;
  Duration minimum_{0};
  // The window under way.
  size_t samples_ = 0;
  Duration sum_{0};
  Duration least_{0};
  bool used_ = false;        // an answer ended with the whole limit in flight
  bool cutByRefusal_ = false;
  double refusalCap_;        // growth stops here; the ceiling until a refusal
  size_t windowsSinceRefusal_ = 0;
  // Taking the minimum anew.
  size_t windowsSinceProbe_ = 0;
  size_t stuckWindows_ = 0;
  bool probing_ = false;
  double beforeProbe_ = 0;
};

}  // namespace net
