# Fuzz targets (libFuzzer), built when ZON_FUZZ is on.
#
# With ZON_FUZZ every source of the tree is compiled with clang's coverage
# instrumentation for libFuzzer plus AddressSanitizer and UBSan, so that a
# target finds its way through the libraries it drives, and each target links
# libFuzzer's main. A target lives in a fuzz/ folder beside the code it
# drives and is declared there in one call:
#
#   zon_add_fuzz_target(NAME SOURCE CORPUS_DIR [DICT FILE] LINK LIBRARIES...)
#
# It builds the program fuzz_NAME, registers the test fuzz_NAME (label "fuzz":
# every checked-in input of CORPUS_DIR, then ZON_FUZZ_SECONDS of fuzzing from
# a fixed seed, new inputs going to a scratch directory of the build tree),
# and writes fuzz_targets/NAME.env for scripts/fuzz.sh, which runs one target
# for longer. Targets include fuzz_check.h from this folder.

set(ZON_FUZZ_SECONDS 12 CACHE STRING "Seconds of fuzzing per target in the test run")

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZON_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()
if(ZON_TSAN)
  message(FATAL_ERROR "ZON_FUZZ builds with AddressSanitizer; it cannot be combined with ZON_TSAN")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)

set(ZON_FUZZ_SMOKE ${CMAKE_CURRENT_LIST_DIR}/smoke.sh)
set(ZON_FUZZ_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})

function(zon_add_fuzz_target name source corpus_dir)
  cmake_parse_arguments(PARSE_ARGV 3 FUZZ "" "DICT" "LINK")
  get_filename_component(corpus ${corpus_dir} ABSOLUTE)
  set(dict "")
  if(FUZZ_DICT)
    get_filename_component(dict ${FUZZ_DICT} ABSOLUTE)
  endif()
  add_executable(fuzz_${name} ${source})
  target_link_libraries(fuzz_${name} PRIVATE ${FUZZ_LINK})
  target_include_directories(fuzz_${name} PRIVATE ${ZON_FUZZ_SUPPORT_DIR})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME fuzz_${name}
           COMMAND ${ZON_FUZZ_SMOKE} $<TARGET_FILE:fuzz_${name}> ${corpus}
                   ${CMAKE_BINARY_DIR}/fuzz-smoke/${name} ${ZON_FUZZ_SECONDS} ${dict})
  math(EXPR limit "${ZON_FUZZ_SECONDS} + 120")
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT ${limit})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets/${name}.env
       CONTENT "fuzz_binary=$<TARGET_FILE:fuzz_${name}>\nfuzz_corpus=${corpus}\nfuzz_dict=${dict}\n")
endfunction()
