# uLoadModels writes into the window, so it belongs to torvane_gui.
list(APPEND TORVANE_TOOLS_SOURCES
)
list(APPEND TORVANE_LOADER_SOURCES
)
