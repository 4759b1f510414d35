# SPDX-License-Identifier: GPL-3.0-or-later
# `psuctl serve`: the SCPI language (pure, no I/O) and the server over it.
# Included from cli/CMakeLists.txt, and for the language alone from the fuzz
# build (fuzz/CMakeLists.txt), which has no psuctl.
add_library(scpi STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scpierrorqueue.cpp ${CMAKE_CURRENT_LIST_DIR}/scpierrorqueue.h
  ${CMAKE_CURRENT_LIST_DIR}/scpiparser.cpp ${CMAKE_CURRENT_LIST_DIR}/scpiparser.h
  ${CMAKE_CURRENT_LIST_DIR}/scpisession.cpp ${CMAKE_CURRENT_LIST_DIR}/scpisession.h)
target_link_libraries(scpi PUBLIC protocol psu_includes)
psu_warnings(scpi)
if(NOT TARGET psuctl_core)
  return()
endif()

find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
add_library(scpi_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scpiserver.cpp ${CMAKE_CURRENT_LIST_DIR}/scpiserver.h)
target_link_libraries(scpi_server PUBLIC scpi Qt6::Core Qt6::Network)
psu_warnings(scpi_server)

# The command itself sits in psuctl beside the others.
target_sources(psuctl_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/scpilink.cpp ${CMAKE_CURRENT_LIST_DIR}/scpilink.h
  ${CMAKE_CURRENT_LIST_DIR}/serve.cpp ${CMAKE_CURRENT_LIST_DIR}/serve.h)
target_link_libraries(psuctl_core PUBLIC scpi_server)
