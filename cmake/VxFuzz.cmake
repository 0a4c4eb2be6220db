# With VX_FUZZ every target is built with coverage instrumentation, so that the
# fuzzers are guided by the code they exercise, not just by their own entry point.
if(VX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# vx_add_fuzzer(NAME SOURCES src... LIBS lib... [CORPUS dir] [RUNS n])
# Always builds NAME-replay, a fixed-seed driver registered as a test; with VX_FUZZ
# (clang) also builds NAME, a libFuzzer binary for long runs.
function(vx_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  add_executable(${name}-replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/common/replay_main.cpp)
  target_link_libraries(${name}-replay PRIVATE ${F_LIBS})
  set(corpus "")
  if(F_CORPUS)
    set(corpus ${F_CORPUS})
  endif()
  add_test(NAME fuzz-${name} COMMAND ${name}-replay ${F_RUNS} ${corpus})
  if(VX_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  endif()
endfunction()
