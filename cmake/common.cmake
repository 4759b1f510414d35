# SPDX-License-Identifier: GPL-3.0-or-later
# What the project's CMakeLists.txt and the separate fuzz build share.
# PSU_TOP is the repository root.

option(PSU_WERROR "Treat compiler warnings as errors" OFF)
option(PSU_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# ./run sanitize: every target of the tree, libraries and programs alike. Any
# undefined behaviour ends the program at once (no recovery), so a test fails.
if(PSU_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings are set per target, so that nothing outside the project inherits them.
#
# -Wrestrict: GCC 12 at -O3 (the Release build of ./run bench) takes the
# insert that "literal" + std::string, or assigning a one-character literal
# to a std::string, inlines into for an overlapping memcpy and warns, so with
# PSU_WERROR the build fails. The code appends to a string instead
# (std::string s = "CH"; s += ...); the places that do so say
# "-Wrestrict: see cmake/common.cmake".
function(psu_warnings target)
  if(MSVC)   # a native Windows build with Qt's installer and Visual Studio
    target_compile_options(${target} PRIVATE /W4)
    if(PSU_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(PSU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The sources are UTF-8 (the window's Chinese texts); Visual Studio would
# read them in the system's code page.
if(MSVC)
  add_compile_options(/utf-8)
endif()

# Includes name their layer ("protocol/modbus.h", "link/mscomm.h"), from the
# repository root, so no header of ours is mistaken for a system one (libmodbus
# has a <modbus.h> of its own).
if(NOT TARGET psu_includes)
  add_library(psu_includes INTERFACE)
  target_include_directories(psu_includes INTERFACE ${PSU_TOP})
endif()
