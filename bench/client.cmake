add_executable(bench_client ${CMAKE_CURRENT_LIST_DIR}/bench_client.cpp)
target_link_libraries(bench_client PRIVATE torvane_core torvane_bench_loopback
  Threads::Threads)
