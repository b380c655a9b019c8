# gtest_discover_tests for target, the tests named after SLOW (full names,
# Suite.Test) labelled "slow": each takes more than a few seconds, and
# `ctest -LE slow` (the preset "quick") leaves them out. PROPERTIES go to
# every test of target.
#
# Under wine (the Windows build) each start of a program costs about a second,
# so a test binary is one ctest test there, run whole.
function(avalanche_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SLOW;PROPERTIES")
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    return()
  endif()
  set(properties)
  if(arg_PROPERTIES)
    set(properties PROPERTIES ${arg_PROPERTIES})
  endif()
  if(NOT arg_SLOW)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${properties})
    return()
  endif()
  list(JOIN arg_SLOW ":" slow)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${slow}" ${properties})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${slow}"
    PROPERTIES ${arg_PROPERTIES} LABELS slow)
endfunction()
