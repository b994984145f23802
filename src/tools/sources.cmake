# uLoadModels writes into the window, so it belongs to torvane_gui.
list(APPEND TORVANE_TOOLS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uStringLiteral.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uMemoryAdvice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uUtf8.cpp
)
list(APPEND TORVANE_LOADER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uLoadModels.cpp
)
