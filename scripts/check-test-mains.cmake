# Every test program starts through the project's test main (tests/support/OrvaniTest.h), which
# gives it a temporary home: the plain Qt Test main would read and write the real user's settings
# file, and test programs run side by side would then change each other's settings.
# Usage: cmake -DSOURCE_DIR=<tree> -P scripts/check-test-mains.cmake
cmake_minimum_required(VERSION 3.16)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
# Tests that touch no settings and need the bare runner.
set(ALLOWED
  tests/sanitizers/tst_tsanqtsync.cpp  # checks the thread-sanitizer shim itself
  tests/sanitizers/tst_keeplibraries.cpp  # checks the address-sanitizer build's dlclose
)
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/tests/*.cpp")
set(bad "")
foreach(file IN LISTS files)
  if(file IN_LIST ALLOWED)
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" hits REGEX "^[ \t]*QTEST_(GUILESS_|APPLESS_)?MAIN[ \t]*\\(")
  if(hits)
    string(APPEND bad "\n  ${file}: ${hits}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "Test programs started with the plain Qt Test main (use ORVANI_TEST_MAIN, "
                      "ORVANI_GUI_TEST_MAIN or ORVANI_WIDGETS_TEST_MAIN):${bad}")
endif()
message(STATUS "Every test program starts through the project's test main")
