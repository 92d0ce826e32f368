#!/usr/bin/env bash
# ThreadSanitizer run of the code that runs on many threads at once: builds build-tsan/ (or
# $BUILD_DIR) with -fsanitize=thread and runs
#   service_worker_test  front end, task queues and workers on a multi-threaded io_context;
#   e2e_faults_test      the TSan gateway binary under bursts, stalls, restarts and idle clients;
#   e2e_service_test     the listener and front end end to end;
#   coinrpc_test         RPC client and wallet calls, several calls in flight at once;
#   driver_test          the driver operations (Bitcoin address creation from concurrent tasks);
#   net_test             queues, budgets, the grouping thread and the connection pool's pieces;
#   address_index_test   the Bitcoin index's thread and the requests that wait on it together;
#   metrics_test         counters and histograms written from many threads at once;
#   e2e_pool_test        the TSan gateway with a daemon connection pool shared by its io threads;
#   e2e_metrics_test     the TSan gateway's metrics listener read while requests count;
#   events_test          the events store's writer thread, committers and waiters on other threads;
#   e2e_events_test      the TSan gateway's followers and webhooks committing through that writer.
# The end-to-end tests start this tree's parvalink, so races inside the gateway fail them too
# (halt_on_error ends the gateway, and its requests then go unanswered).
# -Wno-tsan: g++ otherwise notes, at each of hundreds of Asio handlers, that TSan does not model
# atomic_thread_fence; the note is the same every time and buries the output.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc)}
tests=(service_worker_test e2e_faults_test e2e_service_test coinrpc_test driver_test net_test address_index_test
       metrics_test e2e_pool_test e2e_metrics_test events_test e2e_events_test)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build_dir" -j "$jobs" --target parvalink "${tests[@]}" >/dev/null
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
cd "$build_dir"
# Each test program runs all its cases; they run side by side.
pids=()
for t in "${tests[@]}"; do
  bin=$(find . -name "$t" -type f -perm -u+x | head -1)
  "$bin" >"$t.tsan.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!tests[@]}"; do
  if wait "${pids[$i]}"; then echo "tsan: ${tests[$i]} ok"; else echo "tsan: ${tests[$i]} FAILED (see $build_dir/${tests[$i]}.tsan.log)"; status=1; fi
done
exit $status
