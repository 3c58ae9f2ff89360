# kalvune_test(NAME source... LIBS lib...)
# One GoogleTest executable per subsystem folder, registered with CTest as one test. A whole
# binary is one CTest test so that expensive shared fixtures (a throw-away PostgreSQL server)
# start once per binary rather than once per test case; the binary's own output lists its cases.
# GTEST_FILTER in the environment narrows every binary to the matching cases.
function(kalvune_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS ${name})
endfunction()
