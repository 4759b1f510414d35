# SPDX-License-Identifier: GPL-3.0-or-later
# Every C++ source and header, and every CMake file, of the repository starts
# with its SPDX line: cmake -DSOURCE_DIR=... -P check_spdx.cmake
# Links are not followed: a Wine prefix in a build folder links its drive Z:
# to the root of the file system.
cmake_policy(SET CMP0009 NEW)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.h.in
     ${SOURCE_DIR}/*CMakeLists.txt ${SOURCE_DIR}/*.cmake)
set(missing)
foreach(f IN LISTS sources)
  if(f MATCHES "^(build|demo-run)[^/]*/" OR f MATCHES "/_CPack_Packages/")
    continue()
  endif()
  file(READ ${SOURCE_DIR}/${f} head LIMIT 200)
  if(f MATCHES "(CMakeLists\\.txt|\\.cmake)$")
    set(expected "# SPDX-License-Identifier: GPL-3.0-or-later")
  else()
    set(expected "// SPDX-License-Identifier: GPL-3.0-or-later")
  endif()
  string(FIND "${head}" "${expected}\n" at)
  if(NOT at EQUAL 0)
    list(APPEND missing ${f})
  endif()
endforeach()
list(LENGTH sources count)
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "without the SPDX line as their first line:\n  ${text}")
endif()
message(STATUS "${count} files start with their SPDX line")
