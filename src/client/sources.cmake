list(APPEND TORVANE_CLIENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uAddress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uApiDescription.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uCallControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uExchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uRender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uRenderCode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/uCodeCSharp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/uCodeGo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/uCodeJava.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/uCodeJavaScript.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/uCodePhp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/uCodePython.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTorvane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uUrlEncode.cpp
)
