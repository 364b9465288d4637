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
  exit 1
fi
cd "$root"
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
fi
if ((check)); then
  bad=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      bad=1
    fi
  done
  exit $bad
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "${MIRELO_JOBS:-2}" clang-format --style=file -i
