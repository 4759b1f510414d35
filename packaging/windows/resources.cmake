# SPDX-License-Identifier: GPL-3.0-or-later
# What Windows shows of a program of ours: its icon (the panel's logo,
# packaging/psu-panel.svg, made into psu-panel.ico at build time), its
# version resource (product, version and copyright of this project, read in
# Properties -> Details) and its application manifest (per-monitor DPI
# awareness v2, the common controls v6, the UTF-8 code page, Windows 10/11).
#
#   psu_windows_resources(TARGET "File description")

# Seen by psu_windows_resources wherever it is called (tests/windows too).
set(PSU_WINDOWS_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

# The copyright line of the Debian package's copyright file, once for both systems.
file(STRINGS ${PSU_TOP}/packaging/copyright psu_copyright REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: " "" psu_copyright "${psu_copyright}")
set(PSU_COPYRIGHT "${psu_copyright}" CACHE INTERNAL "")

# The icon: the logo at the sizes Explorer, the taskbar and the Start menu
# ask for, the largest PNG-compressed, as Windows Vista and later read them.
find_program(PSU_RSVG_CONVERT rsvg-convert)
find_program(PSU_ICOTOOL icotool)
set(PSU_WINDOWS_ICON "" CACHE INTERNAL "")
if(PSU_RSVG_CONVERT AND PSU_ICOTOOL)
  set(PSU_WINDOWS_ICON ${CMAKE_BINARY_DIR}/generated/psu-panel.ico CACHE INTERNAL "")
  set(svg ${PSU_TOP}/packaging/psu-panel.svg)
  set(pngs "")
  set(commands "")
  foreach(size 16 20 24 32 40 48 64 256)
    set(png ${CMAKE_BINARY_DIR}/generated/icon/psu-panel-${size}.png)
    list(APPEND commands COMMAND ${PSU_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
    if(size EQUAL 256)
      list(APPEND pngs -r ${png})
    else()
      list(APPEND pngs ${png})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${PSU_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/icon
    ${commands}
    COMMAND ${PSU_ICOTOOL} -c -o ${PSU_WINDOWS_ICON} ${pngs}
    DEPENDS ${svg}
    COMMENT "Making psu-panel.ico from the logo" VERBATIM)
  add_custom_target(psu_windows_icon DEPENDS ${PSU_WINDOWS_ICON})
else()
  message(WARNING "psu-panel: rsvg-convert or icotool missing (Debian: librsvg2-bin, icoutils): "
                  "the Windows programs get no icon")
endif()

function(psu_windows_resources target description)
  set(dir ${CMAKE_BINARY_DIR}/generated/resources)
  set(PSU_RC_TARGET ${target})
  set(PSU_RC_DESCRIPTION "${description}")
  set(PSU_RC_MANIFEST ${dir}/${target}.manifest)
  set(PSU_RC_ICON "")
  if(PSU_WINDOWS_ICON)
    set(PSU_RC_ICON "IDI_ICON1 ICON \"${PSU_WINDOWS_ICON}\"")
  endif()
  configure_file(${PSU_WINDOWS_RESOURCES_DIR}/program.manifest.in ${PSU_RC_MANIFEST} @ONLY)
  configure_file(${PSU_WINDOWS_RESOURCES_DIR}/program.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  if(MSVC)
    target_link_options(${target} PRIVATE /MANIFEST:NO)   # ours is the one; the linker makes none
  endif()
  set_source_files_properties(${dir}/${target}.rc TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${PSU_RC_MANIFEST};${PSU_WINDOWS_ICON}")
  if(PSU_WINDOWS_ICON)
    add_dependencies(${target} psu_windows_icon)
  endif()
endfunction()
