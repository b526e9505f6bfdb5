# ORVO_FUZZ: the libFuzzer build (clang only). Every object gets libFuzzer's coverage
# instrumentation with ASan and UBSan, so the code under test is what the fuzzer steers by;
# only the targets in tests/fuzz/ link libFuzzer's own main. Undefined behaviour aborts, so
# the fuzzer sees it as a crash.
option(ORVO_FUZZ "libFuzzer targets (tests/fuzz), clang only" OFF)
if(ORVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVO_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
