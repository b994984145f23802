list(APPEND TORVANE_READINGS_SOURCES
  readings/uPresentation.cpp
  readings/uReadings.cpp
  readings/uRegionalText.cpp
)
