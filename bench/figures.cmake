# Shared by every benchmark program: runs the benchmarks and prints the figures.
add_library(torvane_bench_figures STATIC ${CMAKE_CURRENT_LIST_DIR}/figures.cpp)
target_include_directories(torvane_bench_figures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(torvane_bench_figures PUBLIC benchmark::benchmark)

# Peak-memory counting for the benchmarks that report it. An object library, so
# that its operator new and delete always replace the standard ones.
add_library(torvane_bench_alloc OBJECT ${CMAKE_CURRENT_LIST_DIR}/alloc_count.cpp)
target_include_directories(torvane_bench_alloc PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# The loopback service, fixtures and paired timing of the client-side benchmarks.
add_library(torvane_bench_loopback STATIC ${CMAKE_CURRENT_LIST_DIR}/loopback.cpp)
target_include_directories(torvane_bench_loopback PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(torvane_bench_loopback PUBLIC torvane_core torvane_bench_figures
  PkgConfig::HTTPLIB Threads::Threads CURL::libcurl)
