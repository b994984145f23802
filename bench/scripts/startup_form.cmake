# The anchor of the start-up figure: the window's own form as uic compiles it,
# with its custom widgets replaced by the Qt classes they extend, so that what
# the form costs to build and draw is on both sides and nothing else is.
file(READ ${INPUT} Form)
string(REPLACE "class=\"TPageControl\"" "class=\"QTabWidget\"" Form "${Form}")
string(REPLACE "class=\"TClickLabel\"" "class=\"QLabel\"" Form "${Form}")
string(REGEX REPLACE "<customwidgets>.*</customwidgets>" "" Form "${Form}")
if(Form MATCHES "class=\"T")
  message(FATAL_ERROR "${INPUT} has a custom widget the start-up anchor does not replace")
endif()
file(WRITE ${OUTPUT}.tmp "${Form}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
