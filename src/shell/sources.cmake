list(APPEND TORVANE_SHELL_SOURCES
  shell/uApplication.cpp
  shell/uClickLabel.cpp
  shell/uDialogs.cpp
  shell/uEnterKey.cpp
  shell/uFixedPlace.cpp
  shell/uLoadModels.cpp
  shell/uMain.cpp
  shell/uMain.ui
  shell/uMemo.cpp
  shell/uPageControl.cpp
)
