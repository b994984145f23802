list(APPEND TORVANE_RECORDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/uDateTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uJsonMapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uJsonParse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uRegional.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTorvane_Class_JSON_Broadcast_Search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTorvane_Class_JSON_Check_Credits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTorvane_Class_JSON_Default.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTorvane_Class_JSON_Exception.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTorvane_Class_JSON_Group_Search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTorvane_Class_JSON_Message_Search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTorvane_Class_JSON_Question_Search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uTorvane_Class_JSON_Search_Requests.cpp
)
