#!/usr/bin/env bash
# Builds the Debian package into build/package/ (or $BUILD_DIR/package): the build first (reusing
# what an earlier run built), then cpack from that tree. Prints the package's path. The build takes
# Debian's hardening flags from dpkg-buildflags (cmake/dpkg_buildflags.cmake), here always.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
CMAKE_ARGS="-DPARVALINK_DPKG_BUILDFLAGS=ON ${CMAKE_ARGS:-}" scripts/build.sh
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$build_dir/package" >/dev/null
ls "$build_dir"/package/parvalink_*.deb
