# The test programs share a precompiled header: the test framework and the standard library's
# common headers, compiled once per build tree (by a small program of its own whose flags the
# test programs share) instead of once per source file. The compiler checks that a precompiled
# header matches the flags of the file that uses it (and otherwise reads the header's text):
# programs built on the toolkit take one of their own, since the toolkit asks for -fPIC and
# defines QT_NO_DEBUG. The toolkit's headers stay out: they would bring its keyword macros
# ("emit", "signals", "slots") into files that use those words as names. The compiler cache
# takes precompiled headers with the sloppiness set in the top CMakeLists.txt.

# The names a target reaches through its own libraries and, from those on, through the
# libraries whose usage requirements they pass on (not the ones they only link).
function(brevix_usage_libraries target out)
  set(seen ${${out}})
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs)
    set(libs)
  endif()
  set(queue ${libs})
  while(queue)
    list(POP_FRONT queue lib)
    if(lib MATCHES "^\\$<" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(TARGET ${lib})
      get_target_property(aliased ${lib} ALIASED_TARGET)
      if(aliased)
        list(APPEND queue ${aliased})
      endif()
      get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND queue ${interface})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

set(brevix_pch_headers <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdint>
  <cstdio> <cstdlib> <cstring> <functional> <map> <memory> <mutex> <set> <string> <thread>
  <utility> <vector>)

set(brevix_pch_source ${CMAKE_BINARY_DIR}/brevix_pch_main.cpp)
file(CONFIGURE OUTPUT ${brevix_pch_source} CONTENT "int main() { return 0; }\n")
# Executables like the test programs, with and without the toolkit.
add_executable(brevix_test_pch ${brevix_pch_source})
target_link_libraries(brevix_test_pch PRIVATE GTest::gtest)
target_precompile_headers(brevix_test_pch PRIVATE ${brevix_pch_headers})
add_executable(brevix_test_pch_qt ${brevix_pch_source})
target_link_libraries(brevix_test_pch_qt PRIVATE GTest::gtest Qt5::Core)
target_precompile_headers(brevix_test_pch_qt PRIVATE ${brevix_pch_headers})
set_target_properties(brevix_test_pch brevix_test_pch_qt PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)

# Every test program (an executable under the folder given that reaches the test framework)
# takes the precompiled header of its kind.
function(brevix_test_pch_for dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" OR target MATCHES "^brevix_test_pch")
      continue()
    endif()
    set(libs)
    brevix_usage_libraries(${target} libs)
    if(NOT libs MATCHES "GTest::")
      continue()
    endif()
    if(libs MATCHES "Qt5::")
      target_precompile_headers(${target} REUSE_FROM brevix_test_pch_qt)
    else()
      target_precompile_headers(${target} REUSE_FROM brevix_test_pch)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    brevix_test_pch_for(${subdir})
  endforeach()
endfunction()
