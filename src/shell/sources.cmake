list(APPEND TORVANE_SHELL_SOURCES
  shell/uApplication.cpp
  shell/uCallIndicator.cpp
  shell/uCallRunner.cpp
  shell/uClickLabel.cpp
  shell/uConnectionBadge.cpp
  shell/uDialogs.cpp
  shell/uEnterKey.cpp
  shell/uFixedPlace.cpp
  shell/uLoadModels.cpp
  shell/uMain.cpp
  shell/uMain.ui
  shell/uMemo.cpp
  shell/uPageControl.cpp
  shell/uProfilesDialog.cpp
  shell/uProfilesDialog.ui
)
# The request history: its store and its window.
list(APPEND TORVANE_SHELL_SOURCES
  shell/uHistoryBodies.cpp
  shell/uHistoryBodies.h
  shell/uHistoryRows.cpp
  shell/uHistoryRows.h
  shell/uHistoryStore.cpp
  shell/uHistoryStore.h
)
list(APPEND TORVANE_SHELL_SOURCES
  shell/uHistory.cpp
  shell/uHistory.h
  shell/uHistory.ui
  shell/uHistoryCompare.cpp
  shell/uHistoryCompare.h
  shell/uHistoryJson.cpp
  shell/uHistoryJson.h
  shell/uHistoryPretty.cpp
  shell/uHistoryPretty.h
  shell/uHistoryResend.cpp
  shell/uHistoryResend.h
  shell/uHistoryTree.cpp
  shell/uHistoryTree.h
  shell/uHistoryViews.cpp
  shell/uHistoryViews.h
  shell/uHistoryWaterfall.cpp
  shell/uHistoryWaterfall.h
)
