# Module helpers.
#
# vantora_add_module(<dir-name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
#   Builds the static library vantora_<name> from the given sources (or, when
#   none are given, every *.cpp of the directory that is not a *_test.cpp).
#   Headers are included as "app/base/mutex.h" etc. from the source root.
#
# vantora_add_test(<name> [LABEL unit|integration|e2e] [SOURCES ...] [DEPS ...])
#   One test executable per module: vantora_<name>_test from every *_test.cpp
#   of the directory (or SOURCES), linked with GoogleTest, registered with CTest.

set(VANTORA_WARNINGS -Wall -Wextra)
# With VANTORA_TEST_LITTER_CHECK on, every test's temporary files go to a
# folder of this build's own, and the litter check (tests/litter) runs first
# and last and names whatever the run left there, in the scratch folder or
# in /dev/shm, and the processes the run left running. Off by default: a
# temporary folder in the build tree cannot be read by the servers the
# tests start as other users (nginx's workers) when the checkout is in a
# private home such as /root.
option(VANTORA_TEST_LITTER_CHECK "Check that the test run leaves nothing behind" OFF)
set(VANTORA_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)

# vantora_test_setup(<test>): the run's temporary folder and the litter check.
function(vantora_test_setup test)
  if(NOT VANTORA_TEST_LITTER_CHECK)
    return()
  endif()
  # A runtime folder of the run's own too: a sound client with none makes
  # its own pulse-* folder in the temporary folder and leaves it there.
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TMPDIR=${VANTORA_TEST_TMPDIR}/" "TEST_TMPDIR=${VANTORA_TEST_TMPDIR}/"
               "XDG_RUNTIME_DIR=${VANTORA_TEST_TMPDIR}/run")
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED vantora_litter)
endfunction()

function(vantora_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER M_SOURCES EXCLUDE REGEX "_test\\.cpp$")
  endif()
  set(target vantora_${name})
  if(M_SOURCES)
    add_library(${target} STATIC ${M_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_compile_options(${target} PRIVATE ${VANTORA_WARNINGS})
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

function(vantora_add_test name)
  if(NOT VANTORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
  set(target vantora_${name}_test)
  add_executable(${target} ${T_SOURCES})
  target_compile_options(${target} PRIVATE ${VANTORA_WARNINGS})
  target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    VANTORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VANTORA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VANTORA_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  add_test(NAME ${name} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  vantora_test_setup(${name})
endfunction()

# vantora_add_bench(<name> SOURCES ... DEPS ...)
function(vantora_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_compile_options(bench_${name} PRIVATE ${VANTORA_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  target_compile_definitions(bench_${name} PRIVATE
    VANTORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VANTORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# vantora_add_bench_page(<target> <out.js> COMMENT <text>)
# A benchmark page (page.ts beside its tsconfig.json in the calling folder)
# that uses the front end's code: checked with the front end's TypeScript and
# bundled into <out.js> by bench/common/page_bundle.mjs with its esbuild.
function(vantora_add_bench_page target out)
  cmake_parse_arguments(P "" "COMMENT" "" ${ARGN})
  set(_ui_npm ${CMAKE_BINARY_DIR}/ui-npm)
  set(_bundle ${CMAKE_SOURCE_DIR}/bench/common/page_bundle.mjs)
  file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/src/*.ts)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${VANTORA_NODE} ${_ui_npm}/node_modules/typescript/bin/tsc -p ${CMAKE_CURRENT_SOURCE_DIR}/tsconfig.json
    COMMAND ${VANTORA_NODE} ${_bundle} ${_ui_npm} ${CMAKE_CURRENT_SOURCE_DIR}/page.ts ${out}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/page.ts ${CMAKE_CURRENT_SOURCE_DIR}/tsconfig.json ${_ui_sources} ${_bundle}
            ${CMAKE_SOURCE_DIR}/bench/common/page_modules.d.ts
    COMMENT "${P_COMMENT}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${out})
  # The front end's install provides TypeScript and esbuild.
  add_dependencies(${target} vantora_ui_build)
endfunction()
