// How many calls a server should have in flight, judged from what its answers show: a gradient
// limiter that also climbs on throughput. Pure arithmetic on the samples it is given (the time of
// each included); no clock, no lock, no thread (the caller serialises the calls, the connection
// pool under its mutex).
//
//   net::ConcurrencyLimit limit({.floor = 4, .ceiling = 64});
//   limit.answered(roundTrip, callsInFlight, now);  // each answer: its round trip, the calls in
//                                                   // flight when it ended (itself included), and
//                                                   // when it ended
//   limit.refused();                                // the server refused the work: queue full
//   ... limit.current() ...                         // the calls to allow in flight now
//
// The contract:
//   - current() is always within [floor, ceiling]; it starts at `initial` (clamped; 0: the floor).
//   - The answers are judged a window at a time: a window is at least max(current(),
//     kLeastWindow) answers and at least `leastWindowTime` long. At its end its average round
//     trip is compared with the server's recent minimum (the least average of any window with the
//     limit in use since the minimum was last taken anew: a window's least single round trip
//     would be an outlier of a server whose calls vary, and the calls of an idle spell, one at a
//     time, a round trip no load comes near; either would judge every load as queueing), and its
//     throughput (answers over its length) with the window before it. Nothing is judged before
//     a window in use has set the minimum.
//   - The limit grows by its square root when it was in use during the window (some answer ended
//     with current() calls in flight) and either the average is at most `tolerance` times the
//     minimum (the latency does not climb), or the limit was just raised and the throughput rose
//     by at least kWorthwhileGain with it (a server whose callers' own time between calls leaves
//     its threads idle gains from a queue although its round trip climbs).
//   - Otherwise, with the average above `tolerance` times the minimum: a raise that did not pay is
//     taken back (the limit returns to the window before's); a limit held where it was shrinks in
//     proportion only once the average passes `tolerance` squared times the minimum (limit ×
//     tolerance × minimum / average, at most halving it a window), and stays where it is below that,
//     for kRetryRaiseWindows windows in use, after which a raise is tried again (and judged as any).
//   - A refusal halves the limit at once, and the refusals of calls that were already in flight
//     then (the rest of that window) do not halve it again. The window starts anew. Growth then
//     stops short of the limit refused (nine tenths of it), a cap that rises by one every
//     kCapRelaxWindows windows without a refusal, so that a server given more room is found again.
//   - The minimum is taken anew so that a server that became slower for good (or faster) is
//     judged against itself: every kProbeEvery windows the limit drops to the floor for one window
//     whose average becomes the minimum, and the limit goes back to where it was (the window after
//     is then a raise, tried as any other); and a limit held at the floor by latency for
//     kStuckWindows windows in a row takes that window's average as the minimum.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace net {

class ConcurrencyLimit {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Settings {
    size_t floor = 4;
    size_t ceiling = 64;
    size_t initial = 0;  // 0: the floor
    // The average round trip allowed, in multiples of the recent minimum. A daemon's HTTP server
    // keeps its threads busy only with calls queued behind them (the gateway's own time between
    // a call's answer and its next request leaves them idle otherwise), so a queue several times
    // its threads deep still pays: four times the unloaded round trip grows freely, sixteen
    // times shrinks.
    double tolerance = 4.0;
    // A window shorter than this measures its throughput too coarsely to compare on a busy machine.
    Duration leastWindowTime = std::chrono::milliseconds(50);
  };

  static constexpr size_t kLeastWindow = 8;
  static constexpr double kWorthwhileGain = 1.05;
  static constexpr size_t kProbeEvery = 200;
  static constexpr size_t kStuckWindows = 4;
  static constexpr size_t kCapRelaxWindows = 64;
  static constexpr size_t kRetryRaiseWindows = 8;

  explicit ConcurrencyLimit(Settings settings);

  size_t current() const { return static_cast<size_t>(limit_); }
  size_t floor() const { return settings_.floor; }
  size_t ceiling() const { return settings_.ceiling; }

  // One answer: its round trip (the exchange, not the wait for a turn), the calls in flight when
  // it ended (itself included), and when it ended (never earlier than the answer before).
  void answered(Duration roundTrip, size_t inFlight, TimePoint now);
  // The server refused a call's work (its queue full, or it is warming up).
  void refused();

  // For tests and traces: the recent minimum window average (zero before a window ended), and
  // whether the limit is at the floor to take the minimum anew.
  Duration minimum() const { return minimum_; }
  bool probing() const { return probing_; }

 private:
  void windowEnded(TimePoint now);
  void startWindow();
  void setLimit(double value);

  Settings settings_;
  double limit_;
  Duration minimum_{0};
  // The window under way.
  size_t samples_ = 0;
  Duration sum_{0};
  bool used_ = false;  // an answer ended with the whole limit in flight
  bool cutByRefusal_ = false;
  bool started_ = false;  // windowStart_ is set: a window's throughput needs its beginning
  TimePoint windowStart_{};
  // The window before: its limit and throughput (answers a second); 0: none to compare with.
  double lastLimit_ = 0;
  double lastRate_ = 0;
  // The refusals' cap on growth.
  double refusalCap_;
  size_t windowsSinceRefusal_ = 0;
  size_t heldWindows_ = 0;  // windows in use held where they were by a moderate latency
  // Taking the minimum anew.
  size_t windowsSinceProbe_ = 0;
  size_t stuckWindows_ = 0;
  bool probing_ = false;
  double beforeProbe_ = 0;
};

}  // namespace net
