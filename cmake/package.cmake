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
  add_custom_command(OUTPUT "${ARG_OUTPUT}"
    COMMAND "${VELKARN_WIXL}" -a x64 -o "${ARG_OUTPUT}"
            -D "Version=${ARG_VERSION}"
            -D "UpgradeCode=${VELKARN_UPGRADE_CODE}"
            -D "Description=${VELKARN_SERVICE_DESCRIPTION}"
            -D "ServiceExe=${ARG_SERVICE_EXE}"
            -D "EdgeExe=${ARG_EDGE_EXE}"
            "${PROJECT_SOURCE_DIR}/res/TralvoVelkarn.wxs"
    DEPENDS "${PROJECT_SOURCE_DIR}/res/TralvoVelkarn.wxs" ${ARG_DEPENDS}
    COMMENT "Packaging ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ${all} DEPENDS "${ARG_OUTPUT}")
endfunction()
