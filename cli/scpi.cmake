# `psuctl serve`: the SCPI language (pure, no I/O) and the server over it.
# Included from cli/CMakeLists.txt.
add_library(scpi STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scpierrorqueue.cpp ${CMAKE_CURRENT_LIST_DIR}/scpierrorqueue.h
  ${CMAKE_CURRENT_LIST_DIR}/scpiparser.cpp ${CMAKE_CURRENT_LIST_DIR}/scpiparser.h
  ${CMAKE_CURRENT_LIST_DIR}/scpisession.cpp ${CMAKE_CURRENT_LIST_DIR}/scpisession.h)
target_link_libraries(scpi PUBLIC protocol psu_includes)
psu_warnings(scpi)
