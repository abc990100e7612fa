# vellum_test_binary(<target>)
# How every test executable builds and registers with CTest.
function(vellum_test_binary target)
  # Every test file parses the test framework and the standard library again: precompiled once a test
  # binary, they take about a third off each test file's compile (most of a sanitized build is tests).
  if(VELLUM_TEST_PCH)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TestPch.h)
  endif()
  # The sanitized build spends most of its time optimising test files, whose work runs in the
  # libraries (still -O1): unoptimised, a test file compiles in about half the time.
  if(VELLUM_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  # One CTest test per test suite, not per test: each start of a sanitized test binary costs a
  # quarter to most of a second (registering its globals, the leak scan at exit), which over some
  # 1,700 tests was half of a two-core test run. `ctest -R <suite>` still picks a suite; a binary
  # run with --gtest_filter picks a single test.
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(environment "QT_QPA_PLATFORM=offscreen|ASAN_OPTIONS=detect_leaks=1:abort_on_error=1|UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}> -D CTEST_FILE=${suites}
            "-DTEST_ENVIRONMENT=${environment}" -D TIMEOUT=60 -P ${PROJECT_SOURCE_DIR}/cmake/SuiteTests.cmake
    BYPRODUCTS ${suites}
    VERBATIM)
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE ${include}
    "if(EXISTS [==[${suites}]==])\n  include([==[${suites}]==])\n"
    "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
  # The tests' globals would otherwise each take a relocation at every start (a million in the
  # largest binary); a fixed address takes none.
  target_link_options(${target} PRIVATE -no-pie)
endfunction()

# vellum_module(<name> [DEPS <targets>...])
# A module is the static library of every .cpp in its folder (not its tests/); a folder with headers
# only becomes an INTERFACE library. Its tests are every .cpp under tests/, linked into one executable
# <name>_tests and registered with CTest. With VELLUM_FUZZ, every tests/fuzz/<X>Fuzz.cpp becomes the
# libFuzzer harness <X>Fuzz, and every tests/fuzz/<X>Seeds.cpp the seed generator <X>Seeds (a plain
# program that writes the streams the engines save into the folder it is given).
function(vellum_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(VELLUM_FUZZ)
    file(GLOB harnesses CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*Fuzz.cpp)
    foreach(harness ${harnesses})
      get_filename_component(target ${harness} NAME_WE)
      add_executable(${target} ${harness})
      target_link_libraries(${target} PRIVATE ${name} ${ARG_TEST_DEPS})
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    endforeach()
    file(GLOB seeders CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*Seeds.cpp)
    foreach(seeder ${seeders})
      get_filename_component(target ${seeder} NAME_WE)
      add_executable(${target} ${seeder})
      target_link_libraries(${target} PRIVATE ${name} ${ARG_TEST_DEPS})
    endforeach()
  endif()
  if(VELLUM_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
      vellum_test_binary(${name}_tests)
    endif()
  endif()
endfunction()

