#!/usr/bin/env bash
# The pinned @redocly/cli, which lints docs/openapi.yaml (the openapi_lint test, by hand:
# scripts/redocly.sh lint docs/openapi.yaml).
#   scripts/redocly.sh --install   installs it from the npm registry, once (scripts/setup.sh does)
#   scripts/redocly.sh ARGS...     runs it; status 77 when it is not installed (the test skips)
# Installed per user, outside any tree, so that every clone and build shares one copy:
# $PARVALINK_TOOLS (default ~/.cache/parvalink)/redocly-cli-<version>.
set -euo pipefail
version=2.83.0
dir=${PARVALINK_TOOLS:-${XDG_CACHE_HOME:-$HOME/.cache}/parvalink}/redocly-cli-$version
bin=$dir/node_modules/.bin/redocly

if [ "${1:-}" = --install ]; then
  [ -x "$bin" ] && exit 0
  command -v npm >/dev/null || { echo "redocly.sh: npm is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
  echo "setup: installing @redocly/cli@$version into $dir"
  mkdir -p "$dir"
  npm install --prefix "$dir" --no-audit --no-fund --loglevel=error "@redocly/cli@$version" >/dev/null
  exit 0
fi

if [ ! -x "$bin" ]; then
  echo "@redocly/cli $version is not installed in $dir (scripts/setup.sh installs it)"
  exit 77
fi
# Offline: no usage report and no look-up of newer releases.
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true
exec "$bin" "$@"
