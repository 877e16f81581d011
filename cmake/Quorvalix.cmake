# Shared build settings and small helpers for the subsystem folders.

set(QUORVALIX_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Lock rules are written as annotations (platform/mutex.h) and a broken one stops the build.
  list(APPEND QUORVALIX_WARNINGS -Wthread-safety -Werror=thread-safety)
endif()

if(QUORVALIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUORVALIX_TSAN)
  # ThreadSanitizer cannot share a process with AddressSanitizer, so it gets a build of its own.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(QUORVALIX_FUZZ)
  # Every library gets coverage instrumentation so that the fuzzers see into it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quorvalix_library(<name> DEPS <targets...>)
# A static library made of every .cpp/.h in the calling folder (new files are picked up
# at the next build), public include root at the repository top.
function(quorvalix_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QUORVALIX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# quorvalix_test(<name> DEPS <targets...> [EXCLUDE <regex...>])
# One GoogleTest executable from every .cpp in tests/<name>/ (but those EXCLUDE matches: helper
# programs that live beside their tests), registered with CTest.
function(quorvalix_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/common/test_main.cpp)
  if(QUORVALIX_TSAN AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Processes the tests start must not spoil the sanitizer's view of the starting thread.
    target_sources(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/tsan_process_start.cpp)
    target_link_libraries(test_${name} PRIVATE ${CMAKE_DL_LIBS})
  endif()
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} Qt6::Core GTest::gtest GTest::gmock)
  # Failures print Qt's strings as text in every suite.
  target_compile_options(test_${name} PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/common/qt_print.h")
  target_compile_definitions(test_${name} PRIVATE
    QUORVALIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORVALIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Labelled with the folder, so that a run can pick suites (ctest -L). Suites named *Child are
  # not tests: a test starts its own program as a child process that runs one of them.
  gtest_discover_tests(test_${name}
    TEST_FILTER "-*Child.*"
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()

# quorvalix_fuzzer(<source.cpp> DEPS <targets...>): one libFuzzer executable per source file.
function(quorvalix_fuzzer source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  get_filename_component(stem ${source} NAME_WE)
  add_executable(fuzz_${stem} ${source})
  target_link_libraries(fuzz_${stem} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer)
endfunction()
