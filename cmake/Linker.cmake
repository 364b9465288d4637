# Native programs link with LLVM's lld when the compiler accepts it: a test program's link (debug
# line tables, GoogleTest, the whole server library) takes about a quarter of GNU ld's time, and
# CI links some seventy of them.
option(MIRELO_USE_LLD "Link native programs with lld when it is installed" ON)
if(MIRELO_USE_LLD AND NOT EMSCRIPTEN)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" MIRELO_HAVE_LLD)
  if(MIRELO_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
