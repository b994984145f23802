# Start-up of the window against its own form shown by a bare program (and, for
# reference, a minimal Qt Widgets window), all shown on an Xvfb of the
# benchmark's own and watched through the X damage extension.
pkg_check_modules(XCB_DAMAGE REQUIRED IMPORTED_TARGET xcb xcb-damage)

# Not named bench_*: bench/run runs those, this one is only launched.
add_executable(startup_minimal_window ${CMAKE_CURRENT_LIST_DIR}/startup_minimal_window.cpp)
target_link_libraries(startup_minimal_window PRIVATE Qt6::Widgets)
set_target_properties(startup_minimal_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(startup_label_window ${CMAKE_CURRENT_LIST_DIR}/startup_label_window.cpp)
target_link_libraries(startup_label_window PRIVATE Qt6::Widgets)
set_target_properties(startup_label_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

set(STARTUP_FORM_DIR ${CMAKE_CURRENT_BINARY_DIR}/startup_form)
set(STARTUP_FORM_UI ${STARTUP_FORM_DIR}/uMain.ui)
add_custom_command(
  OUTPUT ${STARTUP_FORM_UI}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/src/shell/uMain.ui -DOUTPUT=${STARTUP_FORM_UI}
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/startup_form.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/uMain.ui ${CMAKE_CURRENT_LIST_DIR}/scripts/startup_form.cmake
  COMMENT "The window's form with Qt's own widgets, for the start-up anchor"
  VERBATIM)
set(STARTUP_FORM_HEADER ${STARTUP_FORM_DIR}/ui_uMain.h)
add_custom_command(
  OUTPUT ${STARTUP_FORM_HEADER}
  COMMAND Qt6::uic -o ${STARTUP_FORM_HEADER} ${STARTUP_FORM_UI}
  DEPENDS ${STARTUP_FORM_UI} Qt6::uic
  VERBATIM)
add_executable(startup_form_window ${CMAKE_CURRENT_LIST_DIR}/startup_form_window.cpp ${STARTUP_FORM_HEADER})
target_include_directories(startup_form_window PRIVATE ${STARTUP_FORM_DIR})
target_link_libraries(startup_form_window PRIVATE Qt6::Widgets)
set_target_properties(startup_form_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE torvane_bench_figures PkgConfig::XCB_DAMAGE)
target_compile_definitions(bench_startup PRIVATE
  TORVANE_DEMO_PATH="$<TARGET_FILE:torvane-demo>"
  TORVANE_MINIMAL_WINDOW_PATH="$<TARGET_FILE:startup_minimal_window>"
  TORVANE_LABEL_WINDOW_PATH="$<TARGET_FILE:startup_label_window>"
  TORVANE_FORM_WINDOW_PATH="$<TARGET_FILE:startup_form_window>")
add_dependencies(bench_startup torvane-demo startup_minimal_window startup_label_window
  startup_form_window)
set_target_properties(bench_startup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
