# The helpers of bench/sandbox.sh (not named bench_*: bench/run would run them as benchmarks):
# the anchor server, the slow clients, the form flood and the server measured
# with and without its Host check.
add_executable(anchor_httplib_server ${CMAKE_CURRENT_LIST_DIR}/sandbox_anchor_server.cpp)
target_link_libraries(anchor_httplib_server PRIVATE PkgConfig::HTTPLIB Threads::Threads)
add_executable(sandbox_slow_clients ${CMAKE_CURRENT_LIST_DIR}/sandbox_slow_clients.cpp)
add_executable(sandbox_field_flood ${CMAKE_CURRENT_LIST_DIR}/sandbox_field_flood.cpp)
target_link_libraries(sandbox_field_flood PRIVATE Threads::Threads)
add_executable(sandbox_bench_server ${CMAKE_CURRENT_LIST_DIR}/sandbox_bench_server.cpp)
target_link_libraries(sandbox_bench_server PRIVATE torvane_sandbox_lib)
set_target_properties(anchor_httplib_server sandbox_slow_clients sandbox_field_flood
                      sandbox_bench_server PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
