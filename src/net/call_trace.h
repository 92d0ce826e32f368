// Where a request's time goes inside the gateway: steady-clock timestamps, with the thread that
// took each, at the steps of a request and of its daemon calls. Compiled in only with the CMake
// option PARVALINK_CALL_TRACE (a build of its own, see bench/call_trace.py); otherwise every
// mark is an empty inline function and a CallTrace is an empty object, so the gateway pays
// nothing for the marks left in its code.
//
//   net::CallTrace call = net::CallTrace::begin();   // a new key
//   call.mark(net::TraceStep::Written);
//
// Each thread writes its marks into a fixed-size ring of its own (the latest 262,144, 6 MiB), so
// marking takes no lock and shares no cache line; the rings are written out as text at the
// orderly stop, to the file named by PARVALINK_CALL_TRACE_FILE (call_trace.txt by default), one
// mark a line: "<thread> <step> <key> <ns>". A request's steps and its calls' steps have keys of
// their own: the request reaches its worker through the task queue, which carries no trace, so
// bench/call_trace.py joins a call to the request whose span on the same thread holds it.
#pragma once

#include <cstdint>

namespace net {

enum class TraceStep : uint8_t {
  RequestRead,   // the listener has the whole request
  ReplyWritten,  // the listener has handed the reply to the kernel
  CallBegun,     // a daemon call entered the RPC client
  TurnTaken,     // a pooled call has its turn (and a connection to use or to open)
  Written,       // the request is in the kernel
  HeaderRead,    // the reply's header is parsed
  BodyRead,      // the exchange is over: the reply read whole, or the exchange broke
  CallEnded,     // the call's outcome is known and handed back
};

#ifdef PARVALINK_CALL_TRACE
class CallTrace {
 public:
  static CallTrace begin();
  void mark(TraceStep step) const;

 private:
  uint64_t key_ = 0;
};
#else
class CallTrace {
 public:
  static CallTrace begin() { return {}; }
  void mark(TraceStep) const {}
};
#endif

}  // namespace net
