list(APPEND TORVANE_CLIENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uAddress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uCallControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uCurlHandles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uExchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uExchangeRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uFormPairs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uMasking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uRender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uSettingsOverride.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTorvane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTransferFailure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uUrlEncode.cpp
)
