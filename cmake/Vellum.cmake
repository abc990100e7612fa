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
      gtest_discover_tests(${name}_tests
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    endif()
  endif()
endfunction()

# vellum_code_layout(<target>)
# Links a program that times the engines (the window, its headless driver) with a linker script that
# puts each library's code in a page-aligned output section of its own. Each column's per-row path runs
# through more code than the instruction cache holds, so its timings depend on where that code lies
# modulo a page: which cache sets its lines fall into. In the default layout every library's cold, hot
# and plain code are pooled, so a change to one engine shifted all the others by a few bytes and moved
# their figures by up to three percent; with a section each, a change moves the others by whole pages
# at most. Within a section: hot code, plain code, start-up code, cold code.
set(VELLUM_CODE_LAYOUT_LIBRARIES
    vellum_sys vellum_rtl vellum_classes vellum_store vellum_db vellum_db_testing vellum_fieldlist
    vellum_virttable vellum_vlx vellum_kv vellum_mdb_runtime vellum_mdb_storage vellum_mdb_components
    vellum_platform_engines vellum_gui vellum_zip vellum_app)
function(vellum_code_layout target)
  set(script ${PROJECT_BINARY_DIR}/CodeLayout.ld)
  set(text "/* Made by vellum_code_layout (cmake/Vellum.cmake). */\nSECTIONS\n{\n")
  foreach(lib ${VELLUM_CODE_LAYOUT_LIBRARIES})
    set(in "*lib${lib}.a:*")
    string(APPEND text "  .text.${lib} ALIGN(4096) : {\n"
                       "    ${in}(.text.hot .text.hot.*)\n"
                       "    ${in}(.text .text._* .text.startup .text.startup.*)\n"
                       "    ${in}(.text.unlikely .text.unlikely.*)\n"
                       "  }\n")
  endforeach()
  string(APPEND text "}\nINSERT BEFORE .text;\n")
  file(CONFIGURE OUTPUT ${script} CONTENT "${text}" @ONLY)
  target_link_options(${target} PRIVATE "LINKER:-T,${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
