# Installs the launcher into a scratch prefix (with a blank and a dollar in its
# path) and checks the installed file: no error, warning or hint from
# desktop-file-validate, and an Exec and TryExec that name the installed program
# by its full path, Exec handing it the dropped files.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix "${PREFIX}" --component desktop
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (exit ${rc}):\n${out}")
endif()
set(file "${PREFIX}/share/applications/brenvik.desktop")
execute_process(COMMAND ${VALIDATE} "${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${file} (exit ${rc}):\n${out}")
endif()
file(STRINGS "${file}" exec REGEX "^Exec=")
file(STRINGS "${file}" tryExec REGEX "^TryExec=")
set(program "${PREFIX}/bin/brenvik")
string(REPLACE "$" "\\\\$" quoted "${program}")
if(NOT exec STREQUAL "Exec=\"${quoted}\" %F")
  message(FATAL_ERROR "the launcher must run \"${program}\" %F, found: ${exec}")
endif()
if(NOT tryExec STREQUAL "TryExec=${program}")
  message(FATAL_ERROR "the launcher must try ${program}, found: ${tryExec}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
