#!/usr/bin/env bash
# libFuzzer runs of the input-facing code: request bodies, the whole front end, the listener's
# connections (raw request bytes over loopback), daemon replies (and the listings streamed against
# the same replies read whole), configuration files, extended
# keys and the log line's escaping. Builds build-fuzz/ with clang++-19 (installing clang-19 and its sanitizer runtime first
# when missing), replays every kept crashing input in fuzz/regressions/<target>/, then fuzzes each
# target for a bounded time on a copy of its seeds in fuzz/corpus/<target>/. Fails when a target crashes, leaks or trips a sanitizer; the crashing
# input is left in build-fuzz/findings/<target>/ (keep it under fuzz/regressions/ with the fix).
#
#   scripts/fuzz.sh            # 60 s per target
#   scripts/fuzz.sh --brief    # 15 s per target, for CI
#   FUZZ_JOBS=N scripts/fuzz.sh   # N targets at once (default: one per processor)
#   FUZZ_SECONDS=N scripts/fuzz.sh
#   CMAKE_ARGS=-DPARVALINK_WERROR=ON scripts/fuzz.sh   # warnings as errors (the test command does this)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
[ "${1:-}" = "--brief" ] && seconds=${FUZZ_SECONDS:-15}
targets=(fuzz_request_body fuzz_front_end fuzz_listener fuzz_daemon_replies fuzz_streamed_listings fuzz_toml_config fuzz_extended_key fuzz_log_line)
# The longest input per target. The listener's must pass a header value's 64 KiB (an overlong
# field, a redirect that outgrows its Location), which its seeds of that size start from.
max_len() { case $1 in fuzz_listener) echo 200000 ;; *) echo 8192 ;; esac; }

# clang 14 cannot compile libstdc++ 12's <expected>; Debian 12 has clang 19 as well.
PARVALINK_FUZZ=1 scripts/setup.sh

if [ -n "${FUZZ_BUILD_DIR:-}" ]; then
  # A tree configured already with the fuzz targets: the sanitizer tree of the test command
  # (scripts/sanitize.sh with -DPARVALINK_FUZZ=ON), which builds them beside the tests.
  build_dir=$FUZZ_BUILD_DIR
else
  build_dir=build-fuzz
  source_dir=.
  if ! grep -q 'add_subdirectory(fuzz)' CMakeLists.txt; then
    # A tree whose root does not add fuzz/ yet: a wrapper project adds the root, then fuzz/.
    source_dir=$build_dir/wrapper
    mkdir -p "$source_dir"
    printf 'cmake_minimum_required(VERSION 3.25)\nproject(parvalink_fuzz LANGUAGES CXX)\nadd_subdirectory(%s root)\nadd_subdirectory(%s/fuzz fuzz)\n' \
      "$PWD" "$PWD" >"$source_dir/CMakeLists.txt"
  fi
  # Built like the gateway (NDEBUG): toml++ asserts on a NUL inside a key in builds with assertions
  # (kept as fuzz/regressions/fuzz_toml_config/nul-in-table-name); without them it reports a
  # syntax error, which is what the gateway runs.
  cmake -S "$source_dir" -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DPARVALINK_FUZZ=ON ${CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target fuzz_all >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/fuzz/ubsan.supp
# One target's run: replay its kept inputs, then fuzz it; prints one line, fails on a finding.
fuzz_target() {
  local t=$1 bin=$build_dir/fuzz/$1
  # Replay: each kept input must now pass.
  if compgen -G "fuzz/regressions/$t/*" >/dev/null; then
    if ! "$bin" -runs=0 fuzz/regressions/$t/* >"$build_dir/$t.replay.log" 2>&1; then
      echo "fuzz: $t fails a kept regression input (see $build_dir/$t.replay.log)"
      return 1
    fi
  fi
  local corpus=$build_dir/corpus/$t findings=$build_dir/findings/$t
  mkdir -p "$corpus" "$findings"
  cp -n fuzz/corpus/$t/* "$corpus"/ 2>/dev/null || true
  # One job per target; the time limit per input catches a hang as a finding.
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$t")" -print_final_stats=1 \
       -artifact_prefix="$findings/" "$corpus" >"$build_dir/$t.log" 2>&1; then
    echo "fuzz: $t ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build_dir/$t.log" | grep -o '[0-9]*$') inputs in ${seconds}s)"
  else
    echo "fuzz: $t FAILED, input kept in $findings/ (see $build_dir/$t.log)"
    return 1
  fi
}

# The targets run side by side, one a processor (FUZZ_JOBS), so that the pass takes about
# `seconds` times the targets over the processors.
parallel=${FUZZ_JOBS:-$(nproc)}
status=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_target "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
