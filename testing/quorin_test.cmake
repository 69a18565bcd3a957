# quorin_add_test(NAME SOURCES file... [LIBRARIES lib...] [DEFINITIONS def...]
#                 [PROGRAMS target...] [TIMEOUT seconds] [SUFFIX text])
# A GoogleTest executable with the test-support library, whose tests CTest finds
# one by one. PROGRAMS are the targets its tests start: they are built first
# (the caller names their files in DEFINITIONS, e.g. with $<TARGET_FILE:quorin>).
# TIMEOUT bounds each test (CTest's default otherwise). SUFFIX is appended to every
# test's name (for a second executable built from the same test sources).
function(quorin_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 TEST "" "TIMEOUT;SUFFIX" "SOURCES;LIBRARIES;DEFINITIONS;PROGRAMS")
  add_executable(${name} ${TEST_SOURCES})
  target_link_libraries(${name} PRIVATE ${TEST_LIBRARIES} quorin_testing GTest::gtest_main)
  if(TEST_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${TEST_DEFINITIONS})
  endif()
  if(TEST_PROGRAMS)
    add_dependencies(${name} ${TEST_PROGRAMS})
  endif()
  set(discover DISCOVERY_TIMEOUT 60)
  if(TEST_SUFFIX)
    list(APPEND discover TEST_SUFFIX ${TEST_SUFFIX})
  endif()
  if(TEST_TIMEOUT)
    list(APPEND discover PROPERTIES TIMEOUT ${TEST_TIMEOUT})
  endif()
  gtest_discover_tests(${name} ${discover})
endfunction()
