# Precompiled headers: most of a unit's compile time here goes into parsing the
# standard library (and, for tests, Google Test), not the project's own code.
# Three small targets each build one precompiled header that the libraries,
# the test executables or the other executables then reuse (REUSE_FROM), so
# each header set is parsed once per build. The project's own headers stay
# out: a change to one of them must not rebuild every unit. -Winvalid-pch (added by CMake) with -Werror
# stops the build if a reusing target's flags no longer agree with the base's.
#
# Off by default (docs/build-speed.md): each header is about 120 MB, and on a
# busy machine mapping it into every unit costs as much as the parsing it
# saves, except in the larger test units; and the header holds the build
# folder's path, so ccache shares nothing between checkouts in different
# folders. -DZOV_PCH=ON turns them on.
option(ZOV_PCH "Compile with precompiled headers of the standard library and Google Test" OFF)

set(ZOV_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <future> <limits> <map>
  <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view>
  <system_error> <thread> <unordered_map> <utility> <vector>)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  # The log's ring buffer pulls it in, and it is as large as the rest together.
  list(APPEND ZOV_PCH_STD_HEADERS <immintrin.h>)
endif()
set(ZOV_PCH_TEST_HEADERS ${ZOV_PCH_STD_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# zov_pch_base(<name> <pie> <headers>...): an object library that compiles
# only the precompiled header, with the project's warnings and position-
# independent code of the kind its users have (-fPIC for libraries, -fPIE for
# executables: GCC refuses a header made with the other).
function(zov_pch_base name pie)
  set(stub ${CMAKE_BINARY_DIR}/zov_pch/${name}.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// The unit that makes the precompiled header.\n")
  endif()
  add_library(${name} OBJECT ${stub})
  zov_project_options(${name})
  if(pie)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

# zov_use_pch(<target>): the target's C++ units start from the precompiled
# header of its kind: libraries (-fPIC), executables that link Google Test,
# other executables (-fPIE).
function(zov_use_pch target)
  if(NOT ZOV_PCH OR target MATCHES "^zov_pch_")
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(libs MATCHES "GTest::" AND TARGET zov_pch_test)
      set(base zov_pch_test)
    else()
      set(base zov_pch_program)
    endif()
  elseif(type MATCHES "^(STATIC|SHARED|OBJECT|MODULE)_LIBRARY$")
    set(base zov_pch_library)
  else()
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${base})
endfunction()

if(ZOV_PCH)
  # ccache caches a unit that uses a precompiled header only when told that
  # the header's macros and time stamps may be trusted; the build says so
  # itself, so a plain ninja run caches as well as a preset's.
  if(ZOV_CCACHE)
    find_program(ZOV_ENV env)
    set(ZOV_CCACHE_LAUNCHER ${ZOV_ENV}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${ZOV_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${ZOV_CCACHE_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ZOV_CCACHE_LAUNCHER})
  endif()
  # Some packages' pkg-config flags define _REENTRANT, and GCC refuses a
  # precompiled header made without a macro its headers test. glibc treats
  # it as a synonym of a POSIX level below the one g++ selects: defining it
  # everywhere changes nothing but lets every unit share the header.
  add_compile_definitions(_REENTRANT)
  zov_pch_base(zov_pch_library OFF ${ZOV_PCH_STD_HEADERS})
  zov_pch_base(zov_pch_program ON ${ZOV_PCH_STD_HEADERS})
  if(ZOV_BUILD_TESTS)
    zov_pch_base(zov_pch_test ON ${ZOV_PCH_TEST_HEADERS})
    target_link_libraries(zov_pch_test PRIVATE GTest::gmock)
  endif()
endif()
