# Run after each build of the test program: lists its test suites and writes a CTest file with one
# test per suite (the program run with --gtest_filter=<suite>.*), so that CTest starts a process
# per suite rather than per case and a parallel run keeps every core busy.
#
# The tests that start a built program as a process (PROCESS_TESTS, a GoogleTest filter without
# negative patterns) get entries of their own, labelled "process": a suite of them alone keeps its
# name; in a suite with other tests too, those keep the suite's name and the process tests are the
# entry "<suite>:process". `ctest -LE process` then runs
# the fast in-process tests alone. The in-process entries run with MIBU_TEST_NO_PROCESSES set, so
# that a test that starts a program without being named in PROCESS_TESTS fails there
# (starting_a_program in tests/support/cli_harness.hpp).
# Inputs: TEST_EXECUTABLE, CTEST_FILE, TEST_TIMEOUT, PROCESS_TEST_TIMEOUT (the process entries',
# longer: the batch runs against a rate-limited, faulty sandbox wait in real time), PROCESS_TESTS.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listed
  TIMEOUT 60)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${listed}):\n"
                      "${listing}${listing_errors}")
endif()

# The filter's patterns as regular expressions: "*" any text, "?" one character.
set(process_regexes "")
string(REPLACE ":" ";" process_patterns "${PROCESS_TESTS}")
foreach(pattern IN LISTS process_patterns)
  if(pattern STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "([][.+^$(){}|\\\\])" "\\\\\\1" regex "${pattern}")
  string(REPLACE "*" ".*" regex "${regex}")
  string(REPLACE "?" "." regex "${regex}")
  list(APPEND process_regexes "^${regex}$")
endforeach()

set(content "# Written by discover_suites.cmake after each build of ${TEST_EXECUTABLE}.\n")
set(count 0)

# Adds the entries of one suite to `content`.
function(add_suite_entries suite in_process process)
  list(LENGTH in_process in_process_count)
  list(LENGTH process process_count)
  set(text "")
  if(in_process_count GREATER 0)
    set(filter "${suite}.*")
    if(process_count GREATER 0)
      list(JOIN process ":" excluded)
      string(APPEND filter ":-${excluded}")
    endif()
    string(APPEND text
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TEST_TIMEOUT}"
      " ENVIRONMENT MIBU_TEST_NO_PROCESSES=1)\n")
  endif()
  if(process_count GREATER 0)
    # A suite of process tests only keeps its name.
    set(name "${suite}")
    set(filter "${suite}.*")
    if(in_process_count GREATER 0)
      set(name "${suite}:process")
      list(JOIN process ":" filter)
    endif()
    string(APPEND text
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${PROCESS_TEST_TIMEOUT}"
      " LABELS process)\n")
  endif()
  set(content "${content}${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(in_process "")
set(process "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends in "." (a parameterised or typed suite may
  # carry a comment after it); test lines are indented (a parameterised test may carry one too).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    if(NOT suite STREQUAL "")
      add_suite_entries("${suite}" "${in_process}" "${process}")
    endif()
    set(suite "${CMAKE_MATCH_1}")
    set(in_process "")
    set(process "")
    math(EXPR count "${count} + 1")
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    set(test "${suite}.${CMAKE_MATCH_1}")
    set(starts_a_program FALSE)
    foreach(regex IN LISTS process_regexes)
      if(test MATCHES "${regex}")
        set(starts_a_program TRUE)
        break()
      endif()
    endforeach()
    if(starts_a_program)
      list(APPEND process "${test}")
    else()
      list(APPEND in_process "${test}")
    endif()
  endif()
endforeach()
if(NOT suite STREQUAL "")
  add_suite_entries("${suite}" "${in_process}" "${process}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "no test suites found in the output of ${TEST_EXECUTABLE} --gtest_list_tests")
endif()
file(WRITE "${CTEST_FILE}" "${content}")
