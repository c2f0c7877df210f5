# ovn_floor: the engine floor, the least a WebKitGTK program does to show the loading page and
# hand over to the trading page. Benchmarks compare the program against it; the end-to-end tests
# use it to prove the harness. Included from bench/ and tests/e2e/, defined once; its source
# is bench/floor.cpp.
if(TARGET ovn_floor)
  return()
endif()

pkg_check_modules(OVN_FLOOR_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

set(_floor_dir ${CMAKE_CURRENT_LIST_DIR})
set(_floor_gen ${CMAKE_CURRENT_BINARY_DIR}/ovn_floor_gen)
add_custom_command(
  OUTPUT ${_floor_gen}/floor_splash.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_floor_gen}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/splash/index.html
          -DOUT=${_floor_gen}/floor_splash.inc -P ${_floor_dir}/embed_text.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/splash/index.html ${_floor_dir}/embed_text.cmake
  COMMENT "Embedding the loading page into the engine floor"
  VERBATIM)

add_executable(ovn_floor ${PROJECT_SOURCE_DIR}/bench/floor.cpp ${_floor_gen}/floor_splash.inc)
target_include_directories(ovn_floor PRIVATE ${_floor_gen})
target_link_libraries(ovn_floor PRIVATE PkgConfig::OVN_FLOOR_DEPS)
