#!/usr/bin/env bash
# Formats the C++ files of src/, tests/, fuzz/ and bench/ by .clang-format, with clang-format 19
# (scripts/setup.sh installs it; another release would format the same file differently).
#   scripts/format.sh          formats them in place
#   scripts/format.sh --check  changes nothing: lists the files that are not formatted, and exits 1
#                              when there are any (the test command runs this first)
# CLANG_FORMAT names another clang-format 19 binary.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
formatter=${CLANG_FORMAT:-clang-format-19}
if ! command -v "$formatter" >/dev/null; then
  echo "format: $formatter is not installed (scripts/setup.sh installs clang-format-19)" >&2
  exit 2
fi

# The files git knows or would add (a new file counts before its first commit); every file there
# when this is no git checkout.
dirs=(src tests fuzz bench)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  patterns=()
  for d in "${dirs[@]}"; do patterns+=("$d/*.cpp" "$d/*.h"); done
  mapfile -d '' listed < <(git ls-files -z --cached --others --exclude-standard -- "${patterns[@]}")
else
  mapfile -d '' listed < <(find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
fi
files=()
for f in "${listed[@]}"; do [ -f "$f" ] && files+=("$f"); done
[ ${#files[@]} -gt 0 ] || exit 0

jobs=$(nproc)
if [ "$check" = 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$jobs" "$formatter" -i --style=file
  exit 0
fi

# Each file's formatted text against the file itself; the names of those that differ, sorted.
export formatter
unformatted=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$jobs" sh -c 'for f; do "$formatter" --style=file "$f" | cmp -s - "$f" || echo "$f"; done' sh |
  sort)
if [ -n "$unformatted" ]; then
  echo "format: not formatted by .clang-format (scripts/format.sh formats them):"
  echo "$unformatted" | sed 's/^/  /'
  exit 1
fi
