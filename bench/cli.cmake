# `torvane check-credits` as a whole process against the sandbox, beside curl
# sending the same request.
add_executable(bench_cli ${CMAKE_CURRENT_LIST_DIR}/bench_cli.cpp)
target_link_libraries(bench_cli PRIVATE torvane_sandbox_lib torvane_bench_figures)
add_dependencies(bench_cli torvane)
target_compile_definitions(bench_cli PRIVATE TORVANE_CLI_BINARY="$<TARGET_FILE:torvane>")
set_target_properties(bench_cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
