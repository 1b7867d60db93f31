# Installs the desktop files into a scratch prefix and checks where they land.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component desktop
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (exit ${rc}):\n${out}")
endif()
foreach(path share/applications/brenvik.desktop share/icons/hicolor/scalable/apps/brenvik.svg)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
