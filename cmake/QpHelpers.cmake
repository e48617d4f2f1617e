# qp_add_test(NAME SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable whose cases CTest discovers one by one.
function(qp_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/test_locale.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE QP_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # A list must reach the test properties escaped, or only its first label survives.
  string(REPLACE ";" "\\;" labels "${labels}")
  # A cross-built test lists its cases when ctest runs (through the emulator), so that
  # building needs no emulator.
  if(CMAKE_CROSSCOMPILING)
    set(mode PRE_TEST)
  else()
    set(mode POST_BUILD)
  endif()
  # The programs follow the locale's language, LANGUAGE first: every test starts from the
  # documented Chinese texts whatever the developer's locale, and one that wants English
  # says so. (One entry: a list does not reach the discovered tests' properties whole.)
  gtest_discover_tests(${name} PROPERTIES LABELS "${labels}"
                       ENVIRONMENT_MODIFICATION "LANGUAGE=set:zh_CN" DISCOVERY_TIMEOUT 60
                       DISCOVERY_MODE ${mode})
endfunction()

# Adds a subdirectory only when it has a CMakeLists.txt, so layers can arrive one by one.
macro(qp_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# Compiles target against the headers of imported libraries without linking them: for
# the client libraries a backend loads at its first use (src/core/shared_library.h).
function(qp_use_headers_of target)
  foreach(library IN LISTS ARGN)
    target_include_directories(${target} PRIVATE
                               $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PRIVATE
                           $<TARGET_PROPERTY:${library},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
endfunction()
