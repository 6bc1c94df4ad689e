# huemark_warnings(<target>): the warning set every target of the project builds with.
function(huemark_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # Code written once for every vector width (dat/src/utils/vector_lanes.h) passes 32-byte
    # vectors by value between functions that are all inlined into AVX2 ones; the compilers'
    # note that such calls outside AVX2 code have their own convention concerns no call made
    # here.
    target_compile_options(${target} PRIVATE -Wno-psabi)
  endif()
  if(HUEMARK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
