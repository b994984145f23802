list(APPEND TORVANE_SHELL_SOURCES
  shell/uProcess1.cpp
  shell/uProcess1.h
  shell/uProcess1.ui
  shell/uDMRoutines.cpp
  shell/uDMRoutines.h
)
