# velmora_test(NAME target SOURCES ... LIBS ... [MAIN library] [PROPERTIES ...])
# One GoogleTest executable, its cases registered with ctest when the tests run
# (not at build time, so a build never executes test code). MAIN names a library
# holding the program's main() in place of GoogleTest's.
function(velmora_test name)
  cmake_parse_arguments(T "" "MAIN" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_MAIN)
    set(T_MAIN GTest::gtest_main)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest ${T_MAIN} GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()

# velmora_glob(VAR dir...) collects the C++ sources under the given folders.
function(velmora_glob out)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
