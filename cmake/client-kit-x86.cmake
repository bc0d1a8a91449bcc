# The x86 client kit, built beside the x64 one in a build tree of its own
# (build/client-kit-x86) with the i686 MinGW-w64 compilers, where they exist.
# `cmake --install build/client-kit-x86 --prefix <dir>` installs it like the x64 kit.
include(ExternalProject)
find_program(VELKARN_I686_CXX i686-w64-mingw32-g++-posix)
if(VELKARN_I686_CXX AND NOT MSVC)
  set(VELKARN_KIT_X86_DIR "${CMAKE_BINARY_DIR}/client-kit-x86")
  ExternalProject_Add(client-kit-x86
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${VELKARN_KIT_X86_DIR}"
    CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw32.cmake"
               -DVELKARN_CLIENT_KIT_ONLY=ON "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD FALSE)
else()
  message(STATUS "No x86 client kit: i686-w64-mingw32-g++-posix was not found (scripts/install-deps.sh installs it)")
endif()
