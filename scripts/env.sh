# Sourced by the build scripts: caches live outside the work tree so a clean clone reuses them.
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/mirelo-studio
mkdir -p "$cache_root"
export CCACHE_DIR=${CCACHE_DIR:-$cache_root/ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export CCACHE_NOHASHDIR=1
# The test programs use precompiled headers, which ccache caches only with these.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
jobs=${MIRELO_JOBS:-$(nproc)}
# Emscripten's tools are Python scripts started once per compile; Debian's own interpreter skips
# the start-up cost of version-manager shims (pyenv and the like) that may come first on PATH.
if [[ -z ${EMSDK_PYTHON:-} && -x /usr/bin/python3 ]]; then
  export EMSDK_PYTHON=/usr/bin/python3
fi
# The interface's WebAssembly build is a nested CMake build; without this it would start
# ninja's default of processors + 2 jobs beside the outer build's own.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
