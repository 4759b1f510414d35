# What the project's CMakeLists.txt and the separate fuzz build share.
# PSU_TOP is the repository root.

option(PSU_WERROR "Treat compiler warnings as errors" OFF)

# Warnings are set per target, so that nothing outside the project inherits them.
function(psu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(PSU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Includes name their layer ("protocol/modbus.h", "link/mscomm.h"), from the
# repository root, so no header of ours is mistaken for a system one (libmodbus
# has a <modbus.h> of its own).
if(NOT TARGET psu_includes)
  add_library(psu_includes INTERFACE)
  target_include_directories(psu_includes INTERFACE ${PSU_TOP})
endif()
