# SPDX-License-Identifier: GPL-3.0-or-later
# Run at install time: the DLLs that the programs and the Qt plugins
# import, and those that these import in turn, found in PSU_RUNTIME_DIRS and
# installed beside the programs. DLLs found nowhere there are the system's
# own (kernel32, user32, ...) and stay out; a Qt or runtime DLL found
# nowhere stops the install.
#
# Inputs: PSU_DEPLOY_FILES (the programs and the plugins), PSU_DEPLOY_PLUGINS
# (the plugins as installed: platforms/qwindows.dll, ...), PSU_RUNTIME_DIRS,
# PSU_OBJDUMP (cross builds: Windows names are case-blind, this machine's
# files are not, which file(GET_RUNTIME_DEPENDENCIES) does not allow for),
# PSU_STRIP: when the install strips (CPack does), the DLLs lose their debug
# sections too (Debian's libstdc++-6.dll carries 20 MB of them).

if(NOT PSU_OBJDUMP)
  # Natively on Windows CMake reads the imports itself.
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES ${PSU_DEPLOY_FILES}
    DIRECTORIES ${PSU_RUNTIME_DIRS}
    PRE_EXCLUDE_REGEXES "^[Aa][Pp][Ii]-[Mm][Ss]-" "^[Ee][Xx][Tt]-[Mm][Ss]-"
    POST_EXCLUDE_REGEXES "[Ss][Yy][Ss][Tt][Ee][Mm]32"
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved)
else()
  # Every DLL of the folders by its name in lower case; the first folder wins.
  set(known "")
  foreach(dir IN LISTS PSU_RUNTIME_DIRS)
    file(GLOB dlls "${dir}/*.dll" "${dir}/*.DLL")
    foreach(dll IN LISTS dlls)
      get_filename_component(name "${dll}" NAME)
      string(TOLOWER "${name}" key)
      if(NOT DEFINED "psu_dll_${key}")
        set("psu_dll_${key}" "${dll}")
      endif()
    endforeach()
  endforeach()

  set(queue ${PSU_DEPLOY_FILES})
  set(seen "")
  set(resolved "")
  set(unresolved "")
  while(queue)
    list(POP_FRONT queue file)
    execute_process(COMMAND "${PSU_OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "psu-panel: ${PSU_OBJDUMP} cannot read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
    foreach(line IN LISTS imports)
      string(REGEX REPLACE "^DLL Name: " "" name "${line}")
      string(STRIP "${name}" name)
      string(TOLOWER "${name}" key)
      list(FIND seen "${key}" at)   # (an install script runs under old policies: no IN_LIST)
      if(NOT at EQUAL -1)
        continue()
      endif()
      list(APPEND seen "${key}")
      if(DEFINED "psu_dll_${key}")
        list(APPEND resolved "${psu_dll_${key}}")
        list(APPEND queue "${psu_dll_${key}}")
      else()
        list(APPEND unresolved "${name}")
      endif()
    endforeach()
  endwhile()
endif()

foreach(dll IN LISTS unresolved)
  if(dll MATCHES "^([Qq][Tt]6|[Ll][Ii][Bb])")
    message(FATAL_ERROR "psu-panel: ${dll} is imported but not found in ${PSU_RUNTIME_DIRS}")
  endif()
endforeach()
list(REMOVE_DUPLICATES resolved)
file(INSTALL ${resolved} DESTINATION "${CMAKE_INSTALL_PREFIX}")

if(CMAKE_INSTALL_DO_STRIP AND PSU_STRIP)
  set(stripped "")
  foreach(plugin IN LISTS PSU_DEPLOY_PLUGINS)
    list(APPEND stripped "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${plugin}")
  endforeach()
  foreach(dll IN LISTS resolved)
    get_filename_component(name "${dll}" NAME)
    list(APPEND stripped "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${name}")
  endforeach()
  foreach(file IN LISTS stripped)
    execute_process(COMMAND "${PSU_STRIP}" --strip-unneeded "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "psu-panel: ${PSU_STRIP} failed on ${file}")
    endif()
  endforeach()
endif()
