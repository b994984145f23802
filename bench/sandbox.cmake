# The helpers of bench/sandbox.sh (not named bench_*: bench/run would run them as benchmarks):
# the anchor server and the slow clients.
add_executable(anchor_httplib_server ${CMAKE_CURRENT_LIST_DIR}/sandbox_anchor_server.cpp)
target_link_libraries(anchor_httplib_server PRIVATE PkgConfig::HTTPLIB Threads::Threads)
add_executable(sandbox_slow_clients ${CMAKE_CURRENT_LIST_DIR}/sandbox_slow_clients.cpp)
set_target_properties(anchor_httplib_server sandbox_slow_clients PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
