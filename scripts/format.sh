#!/usr/bin/env bash
# Formats the C++ sources with the tree's .clang-format (Debian's clang-format 14).
#   scripts/format.sh               # every tracked source, in place
#   scripts/format.sh FILE...       # only these
#   scripts/format.sh --check [FILE...]   # changes nothing; lists what would change, fails if any
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is not installed (scripts/setup.sh installs it)" >&2
  # A check without it is skipped on a developer's machine and fails under CI.
  ((check)) && [[ ${CI:-} != true ]] && exit 77
  exit 1
fi
cd "$root"
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
fi
if ((check)); then
  # Fifty files per clang-format, on every processor; each batch names its files that would change.
  bad=$(printf '%s\0' "${files[@]}" |
    xargs -0 -n 50 -P "$(nproc)" sh -c 'clang-format --style=file --dry-run -Werror --ferror-limit=1 "$@" 2>&1 |
      sed -n "s/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p" | sort -u' _ |
    sort)
  if [[ -n $bad ]]; then
    echo "$bad"
    echo "format: the files above differ from .clang-format's layout (scripts/format.sh FILE... lays them out)" >&2
    exit 1
  fi
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "${MIRELO_JOBS:-2}" clang-format --style=file -i
