add_executable(bench_answer ${CMAKE_CURRENT_LIST_DIR}/bench_answer.cpp)
target_link_libraries(bench_answer PRIVATE torvane_core torvane_bench_figures Threads::Threads)
set_target_properties(bench_answer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
