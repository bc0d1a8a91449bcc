# What the x64 and the x86 MinGW-w64 toolchain files share; they set
# CMAKE_SYSTEM_PROCESSOR and TOOLCHAIN_PREFIX first. The -posix compilers are
# needed: the win32 thread model of GCC 12 has no std::mutex/std::thread, which
# GoogleTest uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER   ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static runtime: the exe or DLL runs on a bare Windows (and under Wine) without MinGW DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
