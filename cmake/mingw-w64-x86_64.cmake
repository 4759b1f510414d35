# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
# The posix flavour of the compiler: std::thread and std::mutex need its winpthreads.
# Qt for Windows is found through CMAKE_PREFIX_PATH, the host's Qt tools through QT_HOST_PATH.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PSU_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PSU_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PSU_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PSU_MINGW_TRIPLET}-windres)

# Headers and libraries only from the MinGW tree; programs (moc, rcc, wine) from the host.
# Packages from both: the Windows Qt lies outside this root and is named by CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH /usr/${PSU_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
