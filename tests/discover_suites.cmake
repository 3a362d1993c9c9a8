# Run after each build of the test program: lists its test suites and writes a CTest file with one
# test per suite (the program run with --gtest_filter=<suite>.*), so that CTest starts a process
# per suite rather than per test case and a parallel run keeps every core busy.
# Inputs: TEST_EXECUTABLE, CTEST_FILE, TEST_TIMEOUT.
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

string(REPLACE "\n" ";" lines "${listing}")
set(content "# Written by discover_suites.cmake after each build of ${TEST_EXECUTABLE}.\n")
set(count 0)
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends in "." (a parameterised or typed suite may
  # carry a comment after it); test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TEST_TIMEOUT})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no test suites found in the output of ${TEST_EXECUTABLE} --gtest_list_tests")
endif()
file(WRITE "${CTEST_FILE}" "${content}")
