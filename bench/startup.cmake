# Start-up of the window against a minimal Qt Widgets window, both shown on an
# Xvfb of the benchmark's own and watched through the X damage extension.
pkg_check_modules(XCB_DAMAGE REQUIRED IMPORTED_TARGET xcb xcb-damage)

# Not named bench_*: bench/run runs those, this one is only launched.
add_executable(startup_minimal_window ${CMAKE_CURRENT_LIST_DIR}/startup_minimal_window.cpp)
target_link_libraries(startup_minimal_window PRIVATE Qt6::Widgets)
set_target_properties(startup_minimal_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(startup_label_window ${CMAKE_CURRENT_LIST_DIR}/startup_label_window.cpp)
target_link_libraries(startup_label_window PRIVATE Qt6::Widgets)
set_target_properties(startup_label_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE torvane_bench_figures PkgConfig::XCB_DAMAGE)
target_compile_definitions(bench_startup PRIVATE
  TORVANE_DEMO_PATH="$<TARGET_FILE:torvane-demo>"
  TORVANE_MINIMAL_WINDOW_PATH="$<TARGET_FILE:startup_minimal_window>"
  TORVANE_LABEL_WINDOW_PATH="$<TARGET_FILE:startup_label_window>")
add_dependencies(bench_startup torvane-demo startup_minimal_window startup_label_window)
set_target_properties(bench_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
