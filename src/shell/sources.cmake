list(APPEND TORVANE_SHELL_SOURCES
  shell/uApplication.cpp
  shell/uClickLabel.cpp
  shell/uDialogs.cpp
  shell/uMain.cpp
  shell/uMain.ui
  shell/uMemo.cpp
)
