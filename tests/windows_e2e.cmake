# Read by ctest as it starts, in a cross build: adds one test for each case of a native harness
# that drives this build's programs (under Wine, or qemu-user), named as the harness names it,
# so that those cases are run, picked with -R and reported like every other test. Set before:
# harness, environment, listing_test (the name of the test that fails when the harness cannot
# list its cases); and where wanted, suite (only that suite's cases) and fixture (a
# fixture each case needs, such as the Wine prefix made ready).
execute_process(COMMAND "${harness}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  # Shown as a failing test rather than lost: the harness could not say what it holds.
  add_test("${listing_test}" "${harness}" --gtest_list_tests)
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_]+)\\.")
    set(current_suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([A-Za-z0-9_]+)" AND (NOT suite OR current_suite STREQUAL suite))
    set(name "${current_suite}.${CMAKE_MATCH_1}")
    add_test("${name}" "${harness}" "--gtest_filter=${name}")
    # The fixture tools mkfs.fat and sfdisk live in /usr/sbin, which a plain user's PATH lacks.
    set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300
                         ENVIRONMENT_MODIFICATION "PATH=path_list_append:/usr/sbin"
                         SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    if(fixture)
      set_tests_properties("${name}" PROPERTIES FIXTURES_REQUIRED "${fixture}")
    endif()
  endif()
endforeach()
