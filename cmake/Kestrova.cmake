# Build helpers shared by every folder: warnings, sanitizers, the folder library,
# its GoogleTest binary and its libFuzzer targets.
include_guard(GLOBAL)
include(GoogleTest OPTIONAL)

set(KESTROVA_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
# The test command's trees (the sanitizer tree and the clang tree of fuzz
# targets) keep the build warning-free: a warning fails them.
if(KESTROVA_SANITIZE OR KESTROVA_FUZZ)
  list(APPEND KESTROVA_WARNINGS -Werror)
endif()

if(KESTROVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KESTROVA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# kestrova_library(<target> [STATIC|INTERFACE] DEPS <libs...>)
# Every *.cpp directly in the calling folder goes into the library; the folder's
# parent is the include root, so code includes "app/store.h".
function(kestrova_library target)
  cmake_parse_arguments(KL "INTERFACE" "" "DEPS;EXCLUDE" ${ARGN})
  if(KL_INTERFACE)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${KL_DEPS})
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${KL_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # A folder whose code is still headers only.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${KESTROVA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${KL_DEPS})
endfunction()

# kestrova_tests(<folder-name> DEPS <libs...>): <folder>/tests/*.cpp as one binary.
function(kestrova_tests name)
  cmake_parse_arguments(KT "" "" "DEPS" ${ARGN})
  if(KESTROVA_FUZZ OR NOT KESTROVA_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_compile_options(${name}_tests PRIVATE ${KESTROVA_WARNINGS})
  target_link_libraries(${name}_tests PRIVATE ${KT_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  target_compile_definitions(${name}_tests PRIVATE
    KESTROVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KESTROVA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  # The list is asked of each binary before CTest runs it; a sanitizer build on
  # busy cores can take longer than the default 5 s to give it.
  # GTK keeps its own settings (the file chooser's last folder and the like)
  # through GSettings: tests keep them in memory, so that they neither write the
  # user's settings nor need a session bus to reach them.
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT
                       "KESTROVA_SOURCE_DIR=${PROJECT_SOURCE_DIR};GSETTINGS_BACKEND=memory")
endfunction()

# kestrova_fuzzers(DEPS <libs...>): each <folder>/fuzz/*.cpp is a libFuzzer target,
# run by CTest for a bounded number of inputs with a fixed seed, starting from
# <folder>/fuzz/corpus/<name>/ when that exists.
function(kestrova_fuzzers)
  cmake_parse_arguments(KF "" "" "DEPS" ${ARGN})
  if(NOT KESTROVA_FUZZ)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    add_executable(fuzz_${name} ${source})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${KF_DEPS})
    add_dependencies(fuzzers fuzz_${name})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus_${name})
    # libFuzzer adds new inputs to the first folder: start it empty on each run.
    add_test(NAME fuzz_${name}
             COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' && exec \"$0\" -runs=${KESTROVA_FUZZ_RUNS} -seed=1 -max_len=65536 -rss_limit_mb=4096 '${work}' $(test -d '${corpus}' && echo '${corpus}')"
                     $<TARGET_FILE:fuzz_${name}>)
  endforeach()
endfunction()
