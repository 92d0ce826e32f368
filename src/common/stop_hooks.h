// What has to be closed when the process stops in order: a store registers its closer when it
// opens, and the orderly stop runs every closer once, after the requests in flight have ended and
// before the process exits. A process that ends any other way (a start-up failure, a second
// signal, SIGKILL) runs none: the stores write synchronously, so nothing written is lost then
// either; the closers only end the stores cleanly (files closed, locks released).
//
//   common::atOrderlyStop([this] { std::lock_guard g(lock_); store_.close(); });
#pragma once

#include <functional>

namespace common {

// Adds a closer; from any thread, at any time before the stop runs them.
void atOrderlyStop(std::function<void()> closer);

// Runs the closers registered so far, the last registered first (a store opened later may rely on
// one opened earlier), each once. A closer registered while they run is not run.
void runStopHooks();

}  // namespace common
