#!/usr/bin/env bash
# The whole test suite under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer:
# builds into build-asan/ (or $BUILD_DIR) and runs ctest there. The end-to-end tests in that tree
# start the sanitized gateway binary of the same tree, so its faults fail the tests too.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-asan}
jobs=${JOBS:-$(nproc)}
# Built with clang 19, as the fuzz targets are: with the sanitizers it compiles this tree in much
# less processor time than g++ 12 (bench/RESULTS.md; the test command's longest step on a small machine). CXX=g++
# builds it with g++ instead (in a build directory of its own).
PARVALINK_FUZZ=1 scripts/setup.sh
export CXX=${CXX:-clang++-19}
# Unoptimised with line tables only: the suite is light, and this shortens the build on a small
# machine a good deal while the sanitizers' reports still name files and lines. With -DPARVALINK_FUZZ=ON in
# CMAKE_ARGS the fuzz targets are built here too (scripts/fuzz.sh with FUZZ_BUILD_DIR runs them),
# as the test command does.
BUILD_DIR=$build_dir BUILD_TYPE=${BUILD_TYPE:-Debug} CMAKE_ARGS="-DPARVALINK_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 ${CMAKE_ARGS:-}" \
  scripts/build.sh
# abort_on_error gives a core-like stop at the first fault; halt_on_error makes UBSan fatal even
# where a check is recoverable.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}
cd "$build_dir"
ctest --output-on-failure -j "$jobs" --timeout 600
