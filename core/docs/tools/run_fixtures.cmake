# Runs a checker TOOL (docs_check, lan_check) on every fixture
# DATA/<Type>/<case>.json and compares its one output line with <case>.out;
# with WORK, once more from a folder there with a non-ASCII name. Fails
# listing every case that differs; its messages name the tool.
# With ONE_PER_TYPE (the Windows build, where every process start under wine
# costs seconds) only the first case of each type runs; the test binary
# checks every case in-process on both targets.
get_filename_component(tool_name ${TOOL} NAME_WE)
file(GLOB types LIST_DIRECTORIES true RELATIVE ${DATA} ${DATA}/*)
set(failed "")
set(count 0)
foreach(type IN LISTS types)
  if(NOT IS_DIRECTORY ${DATA}/${type})
    continue()
  endif()
  file(GLOB inputs ${DATA}/${type}/*.json)
  if(ONE_PER_TYPE)
    list(SUBLIST inputs 0 1 inputs)
  endif()
  foreach(input IN LISTS inputs)
    string(REGEX REPLACE "\\.json$" ".out" expected_file ${input})
    file(READ ${expected_file} expected)
    execute_process(COMMAND ${EMULATOR} ${TOOL} ${type} ${input}
      OUTPUT_VARIABLE actual RESULT_VARIABLE rc)
    string(REPLACE "\r\n" "\n" actual "${actual}")
    math(EXPR count "${count} + 1")
    if(NOT actual STREQUAL expected)
      string(APPEND failed "\n${type}/${input}:\n  expected: ${expected}  actual:   ${actual}")
    endif()
  endforeach()
endforeach()
# The tool takes any path: a fixture again, from a folder whose name no
# ANSI code page holds.
if(WORK)
  file(GLOB inputs ${DATA}/StateDoc/*.json)
  list(GET inputs 0 input)
  string(REGEX REPLACE "\\.json$" ".out" expected_file ${input})
  file(READ ${expected_file} expected)
  set(odd "${WORK}/${tool_name}_Ωmega_🔒")
  file(MAKE_DIRECTORY ${odd})
  file(COPY_FILE ${input} ${odd}/case.json)
  execute_process(COMMAND ${EMULATOR} ${TOOL} StateDoc ${odd}/case.json
    OUTPUT_VARIABLE actual RESULT_VARIABLE rc)
  string(REPLACE "\r\n" "\n" actual "${actual}")
  if(NOT actual STREQUAL expected)
    string(APPEND failed "\nStateDoc from ${odd}:\n  expected: ${expected}  actual:   ${actual}")
  endif()
endif()
if(failed)
  message(FATAL_ERROR "${tool_name} differs:${failed}")
endif()
message(STATUS "${tool_name}: ${count} fixtures as expected")
