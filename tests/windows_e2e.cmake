# Read by ctest as it starts, in the windows build: adds one test for each case of the native
# harness that drives zoziri.exe under Wine, named as the harness names it, so that those cases
# are run, picked with -R and reported like every other test. Set before: harness, environment.
execute_process(COMMAND "${harness}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  # Shown as a failing test rather than lost: the harness could not say what it holds.
  add_test(Windows.HarnessListsItsCases "${harness}" --gtest_list_tests)
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([A-Za-z0-9_]+)")
    set(name "${suite}.${CMAKE_MATCH_1}")
    add_test("${name}" "${harness}" "--gtest_filter=${name}")
    set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${environment}" FIXTURES_REQUIRED wine
                         TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
endforeach()
