# CMake's GoogleTest module, with a generous limit on listing a test program's tests after it is
# built, whatever the caller gives: a sanitizer build on a busy machine may take longer than a
# few seconds to start it.
include_guard(GLOBAL)
include(${CMAKE_ROOT}/Modules/GoogleTest.cmake)
function(gtest_discover_tests target)
  _gtest_discover_tests(${target} ${ARGN} DISCOVERY_TIMEOUT 300)
endfunction()
