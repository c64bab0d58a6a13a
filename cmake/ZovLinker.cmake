# The linker: mold, else lld, when installed (scripts/setup installs mold).
# GNU ld spends most of a sanitizer build's link time on the test
# executables' debug information; mold links the same output several times
# faster. ZOV_LINKER names one (mold, lld, gold, bfd) or "default".
include(CheckLinkerFlag)
set(ZOV_LINKER "" CACHE STRING "Linker passed as -fuse-ld=; empty picks mold, then lld")
if(ZOV_LINKER STREQUAL "")
  foreach(candidate mold lld)
    check_linker_flag(CXX "-fuse-ld=${candidate}" ZOV_HAVE_LINKER_${candidate})
    if(ZOV_HAVE_LINKER_${candidate})
      set(ZOV_LINKER_USED ${candidate})
      break()
    endif()
  endforeach()
elseif(NOT ZOV_LINKER STREQUAL "default")
  set(ZOV_LINKER_USED ${ZOV_LINKER})
endif()
if(ZOV_LINKER_USED)
  message(STATUS "Linking with ${ZOV_LINKER_USED}")
  add_link_options(-fuse-ld=${ZOV_LINKER_USED})
endif()
