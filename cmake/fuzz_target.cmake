# huemark_fuzz_target(NAME LIBRARIES lib... [INCLUDE_DIRECTORIES dir...] SEEDS dir...)
#
# The harness NAME.cpp beside the calling CMakeLists.txt, as a libFuzzer binary (with
# HUEMARK_BUILD_FUZZERS: clang, ASan + UBSan) and, with HUEMARK_BUILD_TESTS, linked with
# replay_main.cpp into a test that runs the SEEDS directories and the committed regression
# inputs in regressions/NAME. The seeds are made by the fuzz_seeds fixture.
function(huemark_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;INCLUDE_DIRECTORIES;SEEDS")
  set(builds)
  if(HUEMARK_BUILD_FUZZERS)
    add_executable(${name} ${name}.cpp)
    target_compile_options(${name} PRIVATE ${HUEMARK_FUZZ_SANITIZERS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    list(APPEND builds ${name})
  endif()
  if(HUEMARK_BUILD_TESTS)
    add_executable(${name}_replay ${name}.cpp $<TARGET_OBJECTS:fuzz_replay_main>)
    list(APPEND builds ${name}_replay)
    set(inputs ${arg_SEEDS})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/regressions/${name})
      list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/regressions/${name})
    endif()
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${inputs})
    # A regression that hangs again fails here instead of stalling the suite.
    set_tests_properties(${name}_replay PROPERTIES FIXTURES_REQUIRED fuzz_seeds TIMEOUT 300)
  endif()
  foreach(target IN LISTS builds)
    if(arg_INCLUDE_DIRECTORIES)
      target_include_directories(${target} PRIVATE ${arg_INCLUDE_DIRECTORIES})
    endif()
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES})
    huemark_warnings(${target})
  endforeach()
endfunction()
