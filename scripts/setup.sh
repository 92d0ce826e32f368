#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian 12 packages. Idempotent: installs
# only what is missing and asks nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libboost1.81-dev libtomlplusplus-dev rapidjson-dev libssl-dev libleveldb-dev libsecp256k1-dev
  libgtest-dev
  litecoind
  lintian
  # promtool and a real Prometheus server: the metrics listener's tests check and scrape with them.
  prometheus
  # The formatter the test command checks the sources with (scripts/format.sh): the release of the
  # sanitizer build's clang, since another release formats the same file differently.
  clang-format-19
)
if [ "${PARVALINK_BENCH:-0}" = 1 ]; then packages+=(nginx-light wrk libsimdjson-dev); fi
# The fuzz build needs a clang whose concepts support libstdc++ 12's <expected>: clang 19.
if [ "${PARVALINK_FUZZ:-0}" = 1 ]; then packages+=(clang-19 libclang-rt-19-dev); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The OpenAPI linter (the openapi_lint test), pinned, from the npm registry. It needs Node.js 20.19
# or later, newer than Debian 12's: without such a node and npm on the PATH the test skips.
if command -v npm >/dev/null && node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null; then
  "$(dirname "$0")/redocly.sh" --install
else
  echo "setup: no Node.js 20.19 or later with npm: the OpenAPI lint (scripts/redocly.sh) is not installed, its test skips"
fi
