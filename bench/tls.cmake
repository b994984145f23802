add_executable(bench_tls ${CMAKE_CURRENT_LIST_DIR}/bench_tls.cpp)
target_link_libraries(bench_tls PRIVATE torvane_core torvane_sandbox_lib torvane_bench_loopback
  OpenSSL::SSL Threads::Threads)
