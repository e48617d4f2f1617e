# qp_hidraw_testbed: emulated programmers on hidraw nodes (umockdev), for the hidraw tests
# and the benchmark. Defined once, where umockdev's library is installed.
if(NOT TARGET qp_hidraw_testbed)
  pkg_check_modules(UMOCKDEV IMPORTED_TARGET GLOBAL umockdev-1.0)
  if(UMOCKDEV_FOUND)
    add_library(qp_hidraw_testbed STATIC ${CMAKE_CURRENT_LIST_DIR}/hidraw_testbed.cpp)
    target_include_directories(qp_hidraw_testbed PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(qp_hidraw_testbed PUBLIC qp_sim PkgConfig::UMOCKDEV)
    target_compile_definitions(qp_hidraw_testbed PRIVATE
      QP_HIDRAW_TSAN_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
  else()
    message(STATUS "umockdev-1.0 not found: no hidraw tests or benchmark (scripts/install-deps)")
  endif()
endif()
