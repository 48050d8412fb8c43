# Instrumented builds. Included from the top-level CMakeLists.txt before any target is defined,
# so that every library, tool and test of the build is compiled the same way.
#
#   VELMORA_SANITIZE  AddressSanitizer (leak checking included) and UndefinedBehaviorSanitizer
#                     for everything; gcc or clang. scripts/test-sanitized.sh runs the suite so.
#   VELMORA_FUZZ      the same sanitizers plus libFuzzer coverage for everything, and the fuzz
#                     targets of fuzz/; clang only. scripts/fuzz.sh builds and runs them.
include_guard(GLOBAL)

option(VELMORA_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELMORA_FUZZ "Build everything for libFuzzer (clang) and add the fuzz targets" OFF)

# Any finding stops the program: a report that scrolls past in a passing run helps nobody.
set(VELMORA_SANITIZER_FLAGS
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ "
                        "-DCMAKE_C_COMPILER=clang (Debian: clang-14, libclang-rt-14-dev)")
  endif()
  # Coverage for the fuzzer in every library; the fuzz targets link libFuzzer's main.
  add_compile_options(${VELMORA_SANITIZER_FLAGS} -fsanitize=fuzzer-no-link)
  add_link_options(${VELMORA_SANITIZER_FLAGS})
elseif(VELMORA_SANITIZE)
  add_compile_options(${VELMORA_SANITIZER_FLAGS})
  add_link_options(${VELMORA_SANITIZER_FLAGS})
endif()
