list(APPEND TORVANE_SHELL_SOURCES
  shell/uApplication.cpp
  shell/uCallIndicator.cpp
  shell/uCallRunner.cpp
  shell/uClickLabel.cpp
  shell/uDialogs.cpp
  shell/uMain.cpp
  shell/uMain.ui
  shell/uMemo.cpp
)
