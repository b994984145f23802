# The anchor server of bench/sandbox.sh (not named bench_*: bench/run would run it as a benchmark).
add_executable(anchor_httplib_server ${CMAKE_CURRENT_LIST_DIR}/sandbox_anchor_server.cpp)
target_link_libraries(anchor_httplib_server PRIVATE PkgConfig::HTTPLIB Threads::Threads)
set_target_properties(anchor_httplib_server PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
