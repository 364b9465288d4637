# How the test programs are compiled, set in one place for every folder: a folder only says
# which programs and sources there are. mirelo_tune_test_programs() runs at the end of the
# top-level CMakeLists.txt, once every target exists.
#
# - MIRELO_UNITY_BUILD (on): every library's and program's sources compiled a few at a time as
#   one translation unit, so the platform headers, JSON and GoogleTest are parsed once per batch
#   (the test programs also with one precompiled GoogleTest header they share). The price: a name in an
#   anonymous namespace must be unique among the sources of its library or program.
# - Test code at MIRELO_TEST_OPT_FLAGS (-O1 -g1: about half the compile time of -O2 -g, with
#   line tables enough for a backtrace). The native build of ui/ exists for its unit tests
#   alone (the shipped interface is the WebAssembly build), so the top-level CMakeLists.txt
#   compiles that whole tree with these flags too.
# - Benchmarks are built on demand (cmake --build build --target <name>), not by default.
option(MIRELO_FAST_TEST_BUILD "Build test code as below (OFF: like the product, -O2 -g)" ON)
option(MIRELO_UNITY_BUILD "Compile sources in unity batches (native and WebAssembly builds)" ON)
set(MIRELO_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity translation unit")
if(MIRELO_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${MIRELO_UNITY_BATCH_SIZE})
endif()
set(MIRELO_TEST_OPT_FLAGS "-O1 -g1" CACHE STRING "Optimisation and debug flags of test code (RelWithDebInfo)")
option(MIRELO_BENCHMARKS_IN_ALL "Build the benchmark programs with everything else" OFF)

function(_mirelo_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _mirelo_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether an executable links GoogleTest, directly or through a library of its folder.
function(_mirelo_links_gtest target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  foreach(lib ${libs})
    if(lib MATCHES "GTest::|^gtest|^gmock")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      if(NOT imported)
        get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
        if(iface MATCHES "GTest::|gtest|gmock")
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
      endif()
    endif()
  endforeach()
endfunction()

function(mirelo_tune_test_programs)
  _mirelo_targets_under(${CMAKE_SOURCE_DIR} targets)
  separate_arguments(opt_flags UNIX_COMMAND "${MIRELO_TEST_OPT_FLAGS}")
  set(tests 0)
  set(benches "")
  set(pch_owner "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    if(target MATCHES "bench" AND NOT MIRELO_BENCHMARKS_IN_ALL)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
      list(APPEND benches ${target})
      continue()
    endif()
    _mirelo_links_gtest(${target} is_test)
    if(NOT is_test OR NOT MIRELO_FAST_TEST_BUILD)
      continue()
    endif()
    math(EXPR tests "${tests} + 1")
    if(MIRELO_UNITY_BUILD)
      # One precompiled GoogleTest header for the test programs: most programs are a single
      # batch, where a header of their own would cost more than parsing GoogleTest once. The
      # host's programs compile with GTK's -pthread, which a header made without it refuses.
      get_target_property(dir ${target} SOURCE_DIR)
      file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${dir})
      if(dir MATCHES "^host/")
        target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
      elseif(pch_owner)
        target_precompile_headers(${target} REUSE_FROM ${pch_owner})
      else()
        target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
        set(pch_owner ${target})
      endif()
    endif()
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${opt_flags}>")
  endforeach()
  message(STATUS "Test programs: ${tests} (fast ${MIRELO_FAST_TEST_BUILD}, unity ${MIRELO_UNITY_BUILD}, '${MIRELO_TEST_OPT_FLAGS}'); "
                 "benchmarks on demand: ${benches}")
endfunction()
