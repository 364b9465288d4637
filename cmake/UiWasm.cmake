# Builds ui/ with Emscripten as an external configuration and leaves the packed interface
# (index.html, hashed script, wasm and stylesheet) in MIRELO_UI_DIST.
include(ExternalProject)

set(MIRELO_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist CACHE INTERNAL "")
set(MIRELO_EMSCRIPTEN_TOOLCHAIN /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
    CACHE FILEPATH "Emscripten's CMake toolchain file")
if(NOT DEFINED ENV{NODE_PATH})
  set(ENV{NODE_PATH} /usr/share/nodejs)
endif()
# Where the interface finds its backend when the desktop host does not hand one over
# (empty: the page's own origin, which is how mirelo-server --interface serves it).
set(MIRELO_BACKEND_URL "" CACHE STRING "Backend address compiled into the interface")
set(MIRELO_BACKEND_ANON_KEY "" CACHE STRING "Public anonymous key compiled into the interface")
# The board's video service (empty: the public service).
set(MIRELO_VIDEO_MAIN_DOMAIN "" CACHE STRING "Link domain of the board's video service")
set(MIRELO_VIDEO_SHORT_DOMAIN "" CACHE STRING "Short link domain of the board's video service")
set(MIRELO_VIDEO_PLAYER_BASE "" CACHE STRING "Player address prefix of the board's video service")

# The browser-test pages (fixture, canvas, shell, services) skip the size passes unless this is
# on; benchmarks that load them give figures comparable with the product only with it on.
option(MIRELO_UI_PAGES_AS_PRODUCT "Link the interface's test pages with the product's flags" OFF)

set(_ui_env NODE_PATH=$ENV{NODE_PATH})

ExternalProject_Add(ui_wasm
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/ui
  BINARY_DIR ${CMAKE_BINARY_DIR}/ui-wasm
  CMAKE_COMMAND ${CMAKE_COMMAND} -E env ${_ui_env} ${CMAKE_COMMAND}
  CMAKE_ARGS
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${MIRELO_EMSCRIPTEN_TOOLCHAIN}
    -DCMAKE_BUILD_TYPE=MinSizeRel
    -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM}
    -DMIRELO_UI_DIST=${MIRELO_UI_DIST}
    -DMIRELO_VERSION=${PROJECT_VERSION}
    -DMIRELO_BACKEND_URL=${MIRELO_BACKEND_URL}
    -DMIRELO_BACKEND_ANON_KEY=${MIRELO_BACKEND_ANON_KEY}
    -DMIRELO_VIDEO_MAIN_DOMAIN=${MIRELO_VIDEO_MAIN_DOMAIN}
    -DMIRELO_VIDEO_SHORT_DOMAIN=${MIRELO_VIDEO_SHORT_DOMAIN}
    -DMIRELO_VIDEO_PLAYER_BASE=${MIRELO_VIDEO_PLAYER_BASE}
    -DMIRELO_UI_PAGES_AS_PRODUCT=${MIRELO_UI_PAGES_AS_PRODUCT}
    -DCMAKE_UNITY_BUILD=${MIRELO_UNITY_BUILD}
    -DCMAKE_UNITY_BUILD_BATCH_SIZE=${MIRELO_UNITY_BATCH_SIZE}
  BUILD_COMMAND ${CMAKE_COMMAND} -E env ${_ui_env} ${CMAKE_COMMAND} --build <BINARY_DIR>
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON
  BUILD_BYPRODUCTS ${MIRELO_UI_DIST}/index.html ${MIRELO_UI_DIST}/.stamp
)
