# velkarn_add_msi(TARGET <target> OUTPUT <file.msi> VERSION <x.y.z> SERVICE_EXE <path or genex>
#                 EDGE_EXE <path> [DEPENDS <targets and files>...] [ALL])
# Builds a per-machine package from res/TralvoVelkarn.wxs with wixl.
# Stays the same for every version, so that a higher one replaces a lower one.
set(VELKARN_UPGRADE_CODE "6D3B9C2E-4F1A-4B7E-9A55-2C8E1F0D7A41")
find_program(VELKARN_WIXL wixl DOC "wixl, the MSI builder from msitools")

function(velkarn_add_msi)
  cmake_parse_arguments(ARG "ALL" "TARGET;OUTPUT;VERSION;SERVICE_EXE;EDGE_EXE" "DEPENDS" ${ARGN})
  set(all "")
  if(ARG_ALL)
    set(all ALL)
  endif()
  # wixl finds sources only by relative paths: the files are staged in the
  # package's own layout beside it first.
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}-files")
  file(MAKE_DIRECTORY "${stage}/bin")
  add_custom_command(OUTPUT "${ARG_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} -E copy "${ARG_SERVICE_EXE}" "${stage}/TralvoVelkarn.exe"
    COMMAND ${CMAKE_COMMAND} -E copy "${ARG_EDGE_EXE}" "${stage}/bin/n3n-edge.exe"
    COMMAND "${VELKARN_WIXL}" -a x64 -o "${ARG_OUTPUT}"
            -D "Version=${ARG_VERSION}"
            -D "UpgradeCode=${VELKARN_UPGRADE_CODE}"
            -D "Description=${VELKARN_SERVICE_DESCRIPTION}"
            "${PROJECT_SOURCE_DIR}/res/TralvoVelkarn.wxs"
    WORKING_DIRECTORY "${stage}"
    DEPENDS "${PROJECT_SOURCE_DIR}/res/TralvoVelkarn.wxs" ${ARG_DEPENDS}
    COMMENT "Packaging ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ${all} DEPENDS "${ARG_OUTPUT}")
endfunction()
