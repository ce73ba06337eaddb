# Every source or header that mentions RYX_NEON must include ryx_simd.h, directly
# or through a header that does, before its first mention: RYX_NEON is derived
# there, and a file that tests it without the header would silently build its
# scalar path on 64-bit Arm once the build stops defining it.
#
#   cmake -DRYX_ROOT=<checkout> -P cmake/RyxCheckSimdIncludes.cmake
#
# Files not yet converted are listed, one path a line, in
# cmake/ryx_simd_pending.txt; the list may only shrink, and it must be empty
# before the build stops defining RYX_NEON itself.
cmake_minimum_required(VERSION 3.25)

if(NOT RYX_ROOT)
  message(FATAL_ERROR "RYX_ROOT is not set")
endif()

set(_dirs src code tests bench fuzz tools platform)
set(_files)
foreach(d ${_dirs})
  file(GLOB_RECURSE _f RELATIVE ${RYX_ROOT}
       ${RYX_ROOT}/${d}/*.h ${RYX_ROOT}/${d}/*.hpp ${RYX_ROOT}/${d}/*.c ${RYX_ROOT}/${d}/*.cc ${RYX_ROOT}/${d}/*.cpp)
  list(APPEND _files ${_f})
endforeach()
list(SORT _files)

set(_mention "RYX_NEON([^A-Za-z0-9_]|$)")
set(_include "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")

# Headers by file name (the include paths are flat folders), and every file's
# quoted includes and mentions in their order.
foreach(f ${_files})
  get_filename_component(_name ${f} NAME)
  string(REGEX MATCH "\\.(h|hpp)$" _is_header ${f})
  if(_is_header)
    set(_header_${_name} ${f})
  endif()
  file(STRINGS ${RYX_ROOT}/${f} _lines REGEX "(#[ \t]*include[ \t]*\")|(${_mention})")
  set(_seq_${f})
  set(_incs_${f})
  foreach(l IN LISTS _lines)
    if(l MATCHES "${_include}")
      get_filename_component(_inc ${CMAKE_MATCH_1} NAME)
      list(APPEND _seq_${f} "I:${_inc}")
      list(APPEND _incs_${f} ${_inc})
    else()
      # A mention in a line comment tests nothing.
      string(REGEX REPLACE "//.*$" "" _code "${l}")
      if(_code MATCHES "${_mention}")
        list(APPEND _seq_${f} "M")
      endif()
    endif()
  endforeach()
endforeach()

# Headers that bring ryx_simd.h in, directly or not.
set(_simd ryx_simd.h)
set(_changed TRUE)
while(_changed)
  set(_changed FALSE)
  foreach(f ${_files})
    get_filename_component(_name ${f} NAME)
    if(NOT DEFINED _header_${_name} OR _name IN_LIST _simd)
      continue()
    endif()
    foreach(i IN LISTS _incs_${f})
      if(i IN_LIST _simd)
        list(APPEND _simd ${_name})
        set(_changed TRUE)
        break()
      endif()
    endforeach()
  endforeach()
endwhile()

set(_pending)
if(EXISTS ${RYX_ROOT}/cmake/ryx_simd_pending.txt)
  file(STRINGS ${RYX_ROOT}/cmake/ryx_simd_pending.txt _pending REGEX "^[^#]")
endif()

set(_bad)
set(_still_pending 0)
foreach(f ${_files})
  get_filename_component(_name ${f} NAME)
  if(_name STREQUAL "ryx_simd.h")
    continue()
  endif()
  set(_seen FALSE)
  set(_ok TRUE)
  set(_mentions FALSE)
  foreach(e IN LISTS _seq_${f})
    if(e STREQUAL "M")
      set(_mentions TRUE)
      if(NOT _seen)
        set(_ok FALSE)
      endif()
    else()
      string(SUBSTRING "${e}" 2 -1 _inc)
      if(_inc IN_LIST _simd)
        set(_seen TRUE)
      endif()
    endif()
  endforeach()
  if(f IN_LIST _pending)
    if(_ok)
      message(STATUS "ryx_simd.h is in place in ${f}: drop it from cmake/ryx_simd_pending.txt")
    else()
      math(EXPR _still_pending "${_still_pending} + 1")
    endif()
  elseif(NOT _ok)
    list(APPEND _bad ${f})
  endif()
endforeach()

foreach(p IN LISTS _pending)
  if(NOT EXISTS ${RYX_ROOT}/${p})
    message(STATUS "cmake/ryx_simd_pending.txt names ${p}, which no longer exists")
  endif()
endforeach()

if(_bad)
  list(JOIN _bad "\n  " _list)
  message(FATAL_ERROR "These files mention RYX_NEON before including ryx_simd.h (directly or through a header):\n  ${_list}")
endif()
message(STATUS "ryx_simd.h check: every file that mentions RYX_NEON includes it first (${_still_pending} files still pending)")
