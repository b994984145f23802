list(APPEND TORVANE_TOOLS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uBase64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uStringLiteral.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uMemoryAdvice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uPlatformFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uPrivateFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uSharedText.cpp
)
