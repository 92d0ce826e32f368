// The socket and timing machinery under the listener (listener/httpserver.cpp), the task queues
// (tasks/taskprocess.cpp) and the daemon client (coin/rpc_client.cpp). Include the piece you
// use; this header only brings them together and says why each exists.
//
// Why not stock Asio/Beast throughout. On loopback most of the gateway's processor time is spent
// in the kernel, so system calls per request decide its speed; bench/RESULTS.md ("System calls per
// request") has the counts, with the stock calls and with each piece, from strace -c under 64
// keep-alive clients asking for the chain height. What each piece saves:
//
//   socket_io.h      Asio hands every completion to the io_context's queue, even of an operation
//                    that finished at once (a write with room, data already buffered), and each
//                    trip costs an epoll_wait. Here sockets are
//                    non-blocking, writes are tried at once, reads parse what is buffered first,
//                    and a daemon connect that poll() shows complete (loopback) goes straight on,
//                    saving an epoll_ctl, an epoll_wait and a getsockopt. The daemon socket is
//                    closed without a shutdown() first.
//   client_connection.h  A client connection owns its socket and its one timer, so no timer can
//                    outlive its socket however the connection's coroutine ends; the timer is not
//                    armed and cancelled per request but follows a deadline that reads and
//                    stalled writes move. Also the connection cap's choice of the longest-idle
//                    connection.
//   timer_heartbeat.h  Asio sets the kernel timer (timerfd_settime) whenever a new timer becomes
//                    the earliest; a request's 120 s read limit and 200 s completion limit often
//                    were, one call a request. A once-a-second timer per io thread is always
//                    earlier, so the kernel timer is set once a second instead.
//   task_queue.h     The bounded queue between a request and its worker (capacity, order, one
//                    reader, waiting senders as an Asio channel has them). A channel always posts
//                    the hand-off to the reader, one more trip through the io_context; this queue
//                    hands the task to a waiting reader in place: one system call a request fewer.
//   completion_signal.h  The end of a request's wait, signalled once by the worker's answer or by
//                    the time limit; the waiting coroutine is resumed in place when the worker
//                    runs on its thread (it does: a request's reader, worker and daemon calls stay
//                    on its connection's thread), without a post and a thread hop.
//   resume.h         The one rule both of them use: complete a wait in place on its own executor's
//                    thread, post to it from anywhere else, never complete inside the initiation.
//   byte_budget.h    Bytes held at once by request bodies and daemon replies, shared by all tasks;
//                    a body that finds no room within a second is refused (the peaks with and
//                    without it: bench/RESULTS.md, "Peak memory under hostile loads").
//   tls_stream.h     TLS for the listener in the same style: OpenSSL reads and writes the
//                    non-blocking descriptor itself (a BIO that sends with MSG_NOSIGNAL), each
//                    call tried at once and waited for only on would-block, so that the plain
//                    path's trips are saved over TLS too. tls_context.h builds its context.
//   tls_handshakes.h The handshakes in progress across the io threads, capped, the longest waiting
//                    closed for a new one, so that stalled handshakes hold bounded memory
//                    (bench/RESULTS.md, "Stalled TLS handshakes").
//   log_on_exception.h  co_spawn's completion for coroutines nobody waits on: unlike
//                    asio::detached it writes an escaping exception's what() as one line.
//   grouping_thread.h  Not a saving of system calls but of waiting: work that blocks (the Bitcoin
//                    index's synced write) runs on a thread of its own, the jobs waiting together
//                    as one group, and resumes its coroutine on its io thread when done.
//   connection_pool.h  A connect, an accept and two closes saved on both sides per daemon call:
//                    at most N calls in flight to one daemon, first come first served, and the
//                    connections kept alive between them handed to whichever io thread comes next.
//   listen.h         The listening socket both listeners (API and metrics) open the same way.
//   call_trace.h     Not a saving but a way to see where a request's time goes: timestamps at the
//                    steps of a request and of its daemon calls, compiled in only by the CMake
//                    option PARVALINK_CALL_TRACE (a measuring build; bench/call_trace.py).
//
// When stock Asio would do. Each piece can go back to the stock call once its saving is gone or
// no longer matters, checked with strace -c and scripts/bench.sh against bench/RESULTS.md:
// socket_io when Asio completes operations that finish at once without the queue (or the
// gateway is no longer kernel-bound: remote daemons, TLS); timer_heartbeat when Asio's timer
// queue no longer re-arms the timerfd for each new earliest timer; task_queue and
// completion_signal when a channel or an awaitable signal can resume a waiter in place, or when
// requests no longer share their worker's thread (then the post is needed anyway and an Asio
// channel, capacity 1,024, serves). client_connection and byte_budget hold no workaround, only
// the rules above (a timer dies with its socket; a body asks for its bytes first).
#pragma once

#include "net/byte_budget.h"
#include "net/call_trace.h"
#include "net/client_connection.h"
#include "net/completion_signal.h"
#include "net/connection_pool.h"
#include "net/grouping_thread.h"
#include "net/log_on_exception.h"
#include "net/resume.h"
#include "net/socket_io.h"
#include "net/task_queue.h"
#include "net/timer_heartbeat.h"
#include "net/tls_context.h"
#include "net/tls_handshakes.h"
#include "net/tls_stream.h"
