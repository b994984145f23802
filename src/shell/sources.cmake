list(APPEND TORVANE_SHELL_SOURCES
  shell/uMemo.cpp
)
