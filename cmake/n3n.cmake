# The stock n3n edge (Windows) and supernode (native Linux), built from n3n's
# source tarball for the real-edge tests. Never part of the product or its
# package. Without the tarball the real-edge tests are skipped, saying why.
set(VELKARN_N3N_SOURCE "${PROJECT_SOURCE_DIR}/../shared/n3n" CACHE PATH
    "Folder holding n3n's source tarball (n3n-*.tar.gz) for the real-edge tests")
file(GLOB VELKARN_N3N_TARBALL "${VELKARN_N3N_SOURCE}/n3n-*.tar.gz")
list(LENGTH VELKARN_N3N_TARBALL tarball_count)
set(VELKARN_REAL_EDGE OFF)
if(tarball_count EQUAL 1)
  set(VELKARN_REAL_EDGE ON)
  set(n3n_build "${CMAKE_BINARY_DIR}/n3n")
  set(VELKARN_REAL_EDGE_EXE "${n3n_build}/windows/n3n/apps/n3n-edge.exe")
  set(VELKARN_REAL_SUPERNODE "${n3n_build}/linux/n3n/apps/n3n-supernode")
  add_custom_command(OUTPUT "${VELKARN_REAL_EDGE_EXE}"
    COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/build-n3n.sh" "${VELKARN_N3N_TARBALL}" "${n3n_build}/windows" windows
    DEPENDS "${VELKARN_N3N_TARBALL}" "${PROJECT_SOURCE_DIR}/cmake/build-n3n.sh"
    COMMENT "Building n3n's edge for Windows from its source, for the real-edge tests")
  add_custom_command(OUTPUT "${VELKARN_REAL_SUPERNODE}"
    COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/build-n3n.sh" "${VELKARN_N3N_TARBALL}" "${n3n_build}/linux" linux
    DEPENDS "${VELKARN_N3N_TARBALL}" "${PROJECT_SOURCE_DIR}/cmake/build-n3n.sh"
    COMMENT "Building n3n's supernode for Linux from its source, for the real-edge tests")
  add_custom_target(n3n-real ALL DEPENDS "${VELKARN_REAL_EDGE_EXE}" "${VELKARN_REAL_SUPERNODE}")
elseif(tarball_count EQUAL 0)
  set(VELKARN_REAL_EDGE_SKIP_REASON "no n3n source tarball (n3n-*.tar.gz) in ${VELKARN_N3N_SOURCE}; set VELKARN_N3N_SOURCE to the folder that holds it")
else()
  set(VELKARN_REAL_EDGE_SKIP_REASON "more than one n3n source tarball in ${VELKARN_N3N_SOURCE}: ${VELKARN_N3N_TARBALL}")
endif()
if(NOT VELKARN_REAL_EDGE)
  message(STATUS "Real-edge tests skipped: ${VELKARN_REAL_EDGE_SKIP_REASON}")
endif()
