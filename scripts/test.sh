#!/usr/bin/env bash
# The test command: set-up, the formatting check, build, and every test (unit tests, end-to-end tests against the real
# binary, a fake daemon and a regtest litecoind that the tests start themselves), then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, then a brief fuzzing pass.
#   SKIP_SANITIZE=1 / SKIP_FUZZ=1 leave out the last two (a quicker local run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Unformatted sources fail at once, before minutes of building (scripts/format.sh formats them).
scripts/format.sh --check
# Warnings fail the test command's builds (a plain scripts/build.sh only reports them).
werror="-DPARVALINK_WERROR=ON ${CMAKE_ARGS:-}"
CMAKE_ARGS=$werror scripts/build.sh
jobs=$(nproc)
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)
# The sanitizer tree builds the fuzz targets too, so that one build serves both passes (the
# builds are most of this command's time on a small machine).
if [ "${SKIP_SANITIZE:-0}" != 1 ]; then
  CMAKE_ARGS="$werror -DPARVALINK_FUZZ=ON" scripts/sanitize.sh
  fuzz_tree=build-asan
fi
if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  CMAKE_ARGS=$werror FUZZ_BUILD_DIR=${fuzz_tree:-} FUZZ_SECONDS=${FUZZ_SECONDS:-10} scripts/fuzz.sh --brief
fi
