# Cross-build for 32-bit (x86) Windows with MinGW-w64: the client kit alone
# (VELKARN_CLIENT_KIT_ONLY), for 32-bit launchers. The service stays x64 only.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
