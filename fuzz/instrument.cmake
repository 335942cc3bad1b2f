# Included before any target is defined when VORN_FUZZ is on: every object of
# the fuzz build is compiled with libFuzzer's coverage and with the address
# and undefined-behaviour checkers, so that a fault anywhere in the readers is
# found and stops the run.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VORN_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()
# (clang 14 cannot build the function-type check into coroutines: left out.)
set(VORN_FUZZ_CHECKS -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${VORN_FUZZ_CHECKS})
add_link_options(${VORN_FUZZ_CHECKS})
