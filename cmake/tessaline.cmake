# tessaline_package(<name> DEPS <targets...>)
#   One static library per package folder: every .cpp of the folder, target tessaline_<name>,
#   alias tessaline::<name>. Sources include headers as "<package>/<file>.hpp".
function(tessaline_package name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(tessaline_${name} STATIC ${_sources})
  add_library(tessaline::${name} ALIAS tessaline_${name})
  target_include_directories(tessaline_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tessaline_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tessaline_unit_test(<name> [NEEDS_BINARY] [TIMEOUT <seconds>] DEPS <targets...>)
#   One gtest binary per tests/unit/<package> folder, every .cpp of the folder; tests registered
#   with ctest through gtest_discover_tests, each with TIMEOUT seconds (default 300).
#   NEEDS_BINARY: the tests run the built program, whose path is TESSALINE_BINARY.
function(tessaline_unit_test name)
  cmake_parse_arguments(ARG "NEEDS_BINARY" "TIMEOUT" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_test ${_sources})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} tessaline::test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE
    TESSALINE_BINARY="$<TARGET_FILE:tessaline>"
    TESSALINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(ARG_NEEDS_BINARY)
    add_dependencies(${name}_test tessaline)
  endif()
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# tessaline_fuzz_target(<name> SOURCES <file> DEPS <targets...>)
function(tessaline_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# tessaline_program(<target>): a program of the project, linked statically with TESSALINE_STATIC.
function(tessaline_program target)
  if(TESSALINE_STATIC)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
