# Precompiled headers for the heaviest headers the programs include: Qt's
# widgets in the window's library, RapidJSON and the standard library's
# containers in the core (measured, CPU time of the target's compile with the
# header, its own compile included, against without: the window's library
# 0.67x, 66.5 s against 98.8 s; the core 0.79x, 66.7 s against 84.2 s). Off unless asked (-DTORVANE_PCH=ON): CMake writes the
# header's wrapper with the build folder's absolute path, so each checkout
# compiles its own precompiled header, its bytes differ, and ccache then misses
# every object that includes it; a fresh clone would lose what the shared
# cache gives it, which is worth more than the header.
#
# With it on, ccache still caches these compiles when its sloppiness holds
# pch_defines,time_macros,include_file_mtime,include_file_ctime (scripts/build
# sets it); CMake includes the header with -include, which ccache follows, and
# Clang must leave its time stamp out of the header.
option(TORVANE_PCH "Precompile the heaviest headers (Qt, RapidJSON); see cmake/precompiled.cmake" OFF)
if(NOT TORVANE_PCH)
  return()
endif()
# Sources of TARGET (defined in DIR) whose names match TAKE and not LEAVE take
# the header; the others are compiled as written.
function(torvane_pch_sources target dir take leave)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "${take}" OR source MATCHES "${leave}")
      # A relative name would be read from this folder, not the target's.
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
      set_source_files_properties(${source} DIRECTORY ${dir} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# The core: RapidJSON and the standard headers nearly every file includes;
# uJsonMapping.cpp sets RapidJSON's namespace and SIMD before including it.
target_precompile_headers(torvane_core PRIVATE
  <rapidjson/document.h> <rapidjson/writer.h> <rapidjson/stringbuffer.h>
  <string> <string_view> <vector> <map> <optional> <functional> <algorithm>)
torvane_pch_sources(torvane_core ${PROJECT_SOURCE_DIR}/src "\\.cpp$" "/uJsonMapping\\.cpp$")

# Not the sandbox: its four Boost.Beast files cost their time instantiating
# templates, not reading headers (measured: the same CPU time with the header
# precompiled as without: 43.3 s against 43.8 s, and a 190 MB header to cache).

# The window's library: the Qt classes most of its files use.
if(TARGET torvane_gui)
  target_precompile_headers(torvane_gui PRIVATE
    <QObject> <QString> <QStringList> <QWidget> <QEvent> <QPointer> <QLabel>
    <QPlainTextEdit> <QPushButton> <QTabBar> <QTabWidget> <QMenu> <QAction>
    <QMessageBox> <QTextDocument> <QTimer> <QFile> <QFileInfo> <QCoreApplication>)
  torvane_pch_sources(torvane_gui ${PROJECT_SOURCE_DIR}/src "\\.cpp$" "^$")
endif()
