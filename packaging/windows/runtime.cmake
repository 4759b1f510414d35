# SPDX-License-Identifier: GPL-3.0-or-later
# PSU_RUNTIME_DIRS: where the DLLs that the Windows programs import are
# found: Qt's bin folder and the compiler's runtime (MinGW: libstdc++,
# libgcc_s, winpthread). Anything else they import is the system's own.
# The install rules deploy from here; the tests under Wine find them here.
get_target_property(qt_core Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core)
  get_target_property(qt_core Qt6::Core LOCATION)
endif()
get_filename_component(qt_bin "${qt_core}" DIRECTORY)
set(PSU_RUNTIME_DIRS "${qt_bin}")
if(MINGW)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      get_filename_component(dir "${path}" DIRECTORY)
      get_filename_component(dir "${dir}" REALPATH)
      list(APPEND PSU_RUNTIME_DIRS "${dir}")
    endif()
  endforeach()
  if(NOT CMAKE_CROSSCOMPILING)
    get_filename_component(dir "${CMAKE_CXX_COMPILER}" DIRECTORY)   # a native MinGW keeps them beside g++
    list(APPEND PSU_RUNTIME_DIRS "${dir}")
  endif()
  list(REMOVE_DUPLICATES PSU_RUNTIME_DIRS)
endif()
