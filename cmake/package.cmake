# velkarn_add_msi(TARGET <target> OUTPUT <file.msi> VERSION <x.y.z> SERVICE_EXE <path or genex>
#                 EDGE_EXE <path> [HELP_LINK <url>] [ABOUT_LINK <url>] [STOP_WAITER <exe>]
#                 [DEPENDS <targets and files>...] [ALL])
# The links default to VELKARN_HELP_LINK and VELKARN_ABOUT_LINK. STOP_WAITER is
# for test packages only (see cmake/MendPackage.cmake).
# Builds a per-machine package from res/TralvoVelkarn.wxs with wixl, then mends
# what wixl cannot write with msitools (cmake/MendPackage.cmake).
# Stays the same for every version, so that a higher one replaces a lower one.
set(VELKARN_UPGRADE_CODE "6D3B9C2E-4F1A-4B7E-9A55-2C8E1F0D7A41")
set(VELKARN_PUBLISHER "The TralvoVelkarn developers" CACHE STRING
    "Publisher that Add/Remove Programs shows for the package")
# Add/Remove Programs' links for the product's help and its publisher's page
# (ARPHELPLINK, ARPURLINFOABOUT); empty: the entry shows none.
set(VELKARN_HELP_LINK "" CACHE STRING "Help link that Add/Remove Programs shows for the package (empty: none)")
set(VELKARN_ABOUT_LINK "" CACHE STRING "About link that Add/Remove Programs shows for the package (empty: none)")
# The event types the package registers the event source for, as the installer
# role does (eventSourceTypes): error, warning, information.
set(VELKARN_EVENT_SOURCE_TYPES 7)
find_program(VELKARN_WIXL wixl DOC "wixl, the MSI builder from msitools")
find_program(VELKARN_MSIINFO msiinfo DOC "msiinfo from msitools")
find_program(VELKARN_MSIBUILD msibuild DOC "msibuild from msitools")
if(VELKARN_WIXL AND NOT (VELKARN_MSIINFO AND VELKARN_MSIBUILD))
  message(WARNING "wixl was found but not msiinfo and msibuild (Debian package msitools), "
                  "which the package needs: no package is built")
  set(VELKARN_WIXL "")
endif()

function(velkarn_add_msi)
  cmake_parse_arguments(ARG "ALL" "TARGET;OUTPUT;VERSION;SERVICE_EXE;EDGE_EXE;HELP_LINK;ABOUT_LINK;STOP_WAITER"
                        "DEPENDS" ${ARGN})
  foreach(link HELP_LINK ABOUT_LINK)
    if(NOT DEFINED ARG_${link})
      set(ARG_${link} "${VELKARN_${link}}")
    endif()
  endforeach()
  set(all "")
  if(ARG_ALL)
    set(all ALL)
  endif()
  # wixl finds sources only by relative paths: the files are staged in the
  # package's own layout beside it first.
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}-files")
  # Only a mended package gets the output's name.
  set(unmended "${stage}/unmended.msi")
  get_filename_component(output_dir "${ARG_OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${stage}/bin")
  add_custom_command(OUTPUT "${ARG_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} -E copy "${ARG_SERVICE_EXE}" "${stage}/TralvoVelkarn.exe"
    COMMAND ${CMAKE_COMMAND} -E copy "${ARG_EDGE_EXE}" "${stage}/bin/n3n-edge.exe"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/res/TralvoVelkarn.ico" "${stage}/TralvoVelkarn.ico"
    COMMAND "${VELKARN_WIXL}" -a x64 -o "${unmended}"
            -D "Version=${ARG_VERSION}"
            -D "UpgradeCode=${VELKARN_UPGRADE_CODE}"
            -D "Publisher=${VELKARN_PUBLISHER}"
            -D "Description=${VELKARN_SERVICE_DESCRIPTION}"
            -D "EventTypes=${VELKARN_EVENT_SOURCE_TYPES}"
            "${PROJECT_SOURCE_DIR}/res/TralvoVelkarn.wxs"
    COMMAND ${CMAKE_COMMAND} "-DPACKAGE=${unmended}" "-DMSIINFO=${VELKARN_MSIINFO}"
            "-DMSIBUILD=${VELKARN_MSIBUILD}" "-DWORK_DIR=${stage}-tables"
            "-DSERVICE_EXE=${stage}/TralvoVelkarn.exe"
            "-DHELP_LINK=${ARG_HELP_LINK}" "-DABOUT_LINK=${ARG_ABOUT_LINK}"
            "-DSTOP_WAITER=${ARG_STOP_WAITER}"
            -P "${PROJECT_SOURCE_DIR}/cmake/MendPackage.cmake"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
    COMMAND ${CMAKE_COMMAND} -E rename "${unmended}" "${ARG_OUTPUT}"
    WORKING_DIRECTORY "${stage}"
    DEPENDS "${PROJECT_SOURCE_DIR}/res/TralvoVelkarn.wxs" "${PROJECT_SOURCE_DIR}/res/TralvoVelkarn.ico"
            "${PROJECT_SOURCE_DIR}/cmake/MendPackage.cmake" ${ARG_DEPENDS}
    COMMENT "Packaging ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ${all} DEPENDS "${ARG_OUTPUT}")
endfunction()
