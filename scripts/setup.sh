#!/usr/bin/env bash
# Installs whatever the build and the tests need on Debian 12, then the pinned npm packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build ccache pkg-config git lld
  emscripten binaryen node-acorn nodejs npm
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libboost1.81-dev libsqlite3-dev libpq-dev libsodium-dev libbrotli-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev python3-docx
  xvfb xauth x11-utils xdotool chromium minisign openbox
  clang-14 libclang-rt-14-dev clang-format clang-tidy postgresql
  fonts-noto-color-emoji desktop-file-utils appstream dpkg-dev liblzma-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# A node that did not come from Debian (nvm, nodesource) is kept: only install ours when there is none.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cd "$root"
if [[ ! -d node_modules/playwright-core ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
