# Helpers shared by every folder.
#
#   zelm_library(NAME SOURCES... [POSIX files...] [WIN files...] DEPS libs...)
#     A static library of the project. Files listed after POSIX are compiled
#     only in the Linux build, files after WIN only in the Windows build.
#
#   zelm_test(NAME SOURCES... DEPS libs... [TIMEOUT s] [GUI])
#     A GoogleTest binary, registered with CTest as one test. In the Windows
#     build CTest runs it through wine (CMAKE_CROSSCOMPILING_EMULATOR), or
#     with GUI on an Xvfb display of its own (wine-gui-run.sh; skipped,
#     saying why, without Xvfb). Linux tests that need a display start
#     their own. The binary gets ZELM_TEST_DATA pointing at tests/data of
#     the source tree.
#
#   zelm_cross_built(TARGET NAME WHAT SCRIPT script PREFIX dir LIBS libs...)
#     Windows only: runs scripts/<script> at configure time to cross-build a
#     static library into <build>/_deps/<dir> (the script keeps a stamp and
#     returns at once on later runs) and points the INTERFACE target at its
#     headers and at LIBS, files under its lib folder. WHAT names the
#     library in the error when the build fails.

function(zelm_library name)
  cmake_parse_arguments(A "" "" "SOURCES;POSIX;WIN;DEPS" ${ARGN})
  set(srcs ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  if(ZELM_WIN)
    list(APPEND srcs ${A_WIN})
  else()
    list(APPEND srcs ${A_POSIX})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE zelm_warnings)
endfunction()

function(zelm_test name)
  cmake_parse_arguments(A "GUI" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} zelm_gtest_main zelm_warnings)
  target_compile_definitions(${name} PRIVATE
    ZELM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(A_GUI AND ZELM_WIN)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-gui-run.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
endfunction()

function(zelm_cross_built target)
  cmake_parse_arguments(A "" "WHAT;SCRIPT;PREFIX" "LIBS" ${ARGN})
  set(prefix ${CMAKE_BINARY_DIR}/_deps/${A_PREFIX})
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/${A_SCRIPT} ${prefix}-build ${prefix}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${A_WHAT} for Windows could not be built")
  endif()
  list(TRANSFORM A_LIBS PREPEND ${prefix}/lib/)
  target_include_directories(${target} SYSTEM INTERFACE ${prefix}/include)
  target_link_libraries(${target} INTERFACE ${A_LIBS})
endfunction()
