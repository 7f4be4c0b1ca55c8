# Runs docs_check on every fixture DATA/<Type>/<case>.json and compares its
# one output line with <case>.out. Fails listing every case that differs.
# With ONE_PER_TYPE (the Windows build, where every process start under wine
# costs seconds) only the first case of each type runs; the test binary
# checks every case in-process on both targets.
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
if(failed)
  message(FATAL_ERROR "docs_check differs:${failed}")
endif()
message(STATUS "docs_check: ${count} fixtures as expected")
