# Fails on any error, warning or hint from desktop-file-validate, and on an Exec
# line that would not hand the dropped files to the program.
if(NOT VALIDATE)
  message("desktop-file-validate is not installed (package desktop-file-utils)")
  cmake_language(EXIT 77)
endif()
execute_process(COMMAND ${VALIDATE} ${FILE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${FILE} (exit ${rc}):\n${out}")
endif()
file(STRINGS ${FILE} exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=brenvik %F")
  message(FATAL_ERROR "the launcher must run `brenvik %F`, found: ${exec}")
endif()
