# A warning in the project's own code fails its build: -Werror with GCC and
# Clang (MinGW-w64), /WX with MSVC. Only the targets named get it, so GoogleTest
# and the test suites build with their warnings shown but not fatal.
option(VELKARN_WARNINGS_AS_ERRORS "Treat warnings in src/ and tools/ as errors" ON)

function(velkarn_warnings_as_errors)
  if(NOT VELKARN_WARNINGS_AS_ERRORS)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE
        $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror> $<$<CXX_COMPILER_ID:MSVC>:/WX>)
    endif()
  endforeach()
endfunction()
