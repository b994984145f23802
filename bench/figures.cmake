# Shared by every benchmark program: runs the benchmarks and prints the figures.
add_library(torvane_bench_figures STATIC ${CMAKE_CURRENT_LIST_DIR}/figures.cpp)
target_include_directories(torvane_bench_figures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(torvane_bench_figures PUBLIC benchmark::benchmark)
