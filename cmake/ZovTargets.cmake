# Helpers that give every target of the project the same shape.

# Warnings (and -Werror when asked) for the project's own code only.
function(zov_project_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(ZOV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  zov_use_pch(${target})
endfunction()

# zov_unity(<target>): the target's files compile as unity units of
# ZOV_UNITY_BATCH files (ZOV_UNITY): the standard library's and the
# project's inline code is parsed and generated once per unit instead of once
# per file. Names at file scope, those in anonymous namespaces too, must be
# unique within the target; a file whose names clash with a neighbour's is
# compiled on its own: zov_unity_skip(<files>...) in the folder's
# CMakeLists.txt.
function(zov_unity target)
  if(ZOV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${ZOV_UNITY_BATCH})
    # The files a unit includes count as headers to GCC, which then warns
    # about every class of a header with a member of a type of the file's
    # anonymous namespace.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# zov_unity_skip(<files>...): files of the calling folder (relative to it)
# that compile on their own, outside the unity units: their names at file
# scope clash with another file's of the same library.
function(zov_unity_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# zov_add_layer(<name> [DEPS <libs>...])
# One static library per layer folder, from every .cpp below the folder that
# calls it. Headers are included by their path under src/, e.g.
# "foundation/ZovVar.h".
function(zov_add_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A testing/ folder holds the layer's test doubles: its own library, never
  # part of the product.
  list(FILTER srcs EXCLUDE REGEX "/testing/")
  if(NOT srcs)
    # A layer that holds only headers so far still takes part in the link.
    add_library(zov_${name} INTERFACE)
    target_include_directories(zov_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zov_${name} INTERFACE ${L_DEPS})
    return()
  endif()
  add_library(zov_${name} STATIC ${srcs})
  target_include_directories(zov_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zov_${name} PUBLIC ${L_DEPS})
  zov_project_options(zov_${name})
  zov_unity(zov_${name})
endfunction()

# zov_add_test_suite(<name> [LIBS <libs>...] [EXCLUDE <files>...])
# Builds the tests of the calling folder: every .cpp directly in it becomes the
# executable <name>_tests (label "unit"); every .cpp in its integration/
# subfolder becomes <name>_integration_tests (label "integration": tests that
# start servers, child processes or threads that wait on each other).
# EXCLUDE names files (relative to the folder) that are built once elsewhere,
# e.g. a harness other folders' tests share through an object library.
function(zov_add_test_suite name)
  cmake_parse_arguments(T "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB unit_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB integ_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/integration/*.cpp)
  foreach(excluded ${T_EXCLUDE})
    list(REMOVE_ITEM unit_srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    list(REMOVE_ITEM integ_srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  foreach(kind unit integration)
    if(kind STREQUAL "unit")
      set(srcs ${unit_srcs})
      set(exe ${name}_tests)
    else()
      set(srcs ${integ_srcs})
      set(exe ${name}_integration_tests)
    endif()
    if(NOT srcs)
      continue()
    endif()
    zov_add_test_executable(${exe} "${srcs}" "${T_LIBS}" ${kind})
  endforeach()
endfunction()

# zov_add_test_executable(<exe> <srcs> <libs> <labels>): one GoogleTest
# executable whose tests CTest discovers.
function(zov_add_test_executable exe srcs libs labels)
  # The framework's own objects, linked into the executable: libZovAuth.so
  # carries millions of relative relocations (most of them the sanitizers'
  # records of each check), which the loader applies, writing every page of
  # its data, at each start of a test. A position dependent executable needs
  # none of that.
  list(TRANSFORM libs REPLACE "^ZovAuth$" zov_app)
  add_executable(${exe} ${srcs})
  if(ZOV_UNITY_TESTS)
    # Compiled ZOV_UNITY_TESTS_BATCH files to a unit: Google Test's templates
    # and the project's inline code are generated once per unit instead of
    # once per file. Names at file scope (anonymous namespaces too) must be
    # unique within the executable.
    set_target_properties(${exe} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${ZOV_UNITY_TESTS_BATCH})
    # The files a unity unit includes count as headers to GCC, which then
    # warns about every test class whose fixture lives in an anonymous
    # namespace.
    target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${exe} PRIVATE ${libs} zov_test_support GTest::gmock_main)
  zov_project_options(${exe})
  # CTest starts a test executable once per test. Linked as a position
  # dependent executable, the loader has no relative relocations to apply
  # to its large tables at every start, which halves the start-up time of
  # a sanitizer build. The programs themselves stay position independent.
  target_link_options(${exe} PRIVATE -no-pie)
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${labels}" TIMEOUT 120)
endfunction()

# zov_add_bench(<name> [LIBS <libs>...]): every .cpp of the calling folder as
# one Google Benchmark executable <name>_bench.
function(zov_add_bench name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_bench ${srcs})
  target_link_libraries(${name}_bench PRIVATE ${B_LIBS} benchmark::benchmark_main)
  zov_project_options(${name}_bench)
endfunction()

# zov_add_subsystem(<name> [DEPS <libs>...])
# One service subsystem folder (src/service/<part>) as its own static library
# zov_<name>, combined into libZovAuth.so. Like a layer, but it must say in its
# README.md what it may use: scripts/check-includes holds it to that line.
function(zov_add_subsystem name)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: a subsystem needs a README.md with a 'May use:' line")
  endif()
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/README.md may_use REGEX "^May use:")
  if(NOT may_use)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/README.md: no 'May use:' line")
  endif()
  zov_add_layer(${name} ${ARGN})
endfunction()

# zov_add_room_tests(<room>)
# The tests of one service room (src/service/<room>) as the executable
# service_<room>_room_tests, from every .cpp of the calling folder, linked with
# that room's archive alone (it brings the floors below it) and the test
# support: a call into a room above, or into the composition root, fails the
# link. Label "unit".
function(zov_add_room_tests room)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  zov_add_test_executable(service_${room}_room_tests "${srcs}" zov_service_${room} unit)
endfunction()

include(ZovPrecompiledHeaders)
include(ZovLinker)
