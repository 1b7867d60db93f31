# Run by `cmake --install`: writes the launcher for the prefix being installed to,
# naming the program there by its full path, so that the launcher works (and is
# shown) whether or not PREFIX/bin is on the desktop session's PATH.
# In: DESKTOP_IN (the template), BINDIR and DATADIR (relative to the prefix).
set(program "${CMAKE_INSTALL_PREFIX}/${BINDIR}/brenvik")

# TryExec is a plain string value: only a backslash needs its escape.
string(REPLACE "\\" "\\\\" TRY_EXEC "${program}")

# Exec is a command line: a path with anything beyond the plain characters goes in
# double quotes, where ", `, $ and \ take a backslash; then the backslashes are
# escaped once more as in any string value.
set(EXEC "${program}")
if(program MATCHES "[^A-Za-z0-9/._+-]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" EXEC "${program}")
  string(REPLACE "\\" "\\\\" EXEC "${EXEC}")
  set(EXEC "\"${EXEC}\"")
endif()

set(generated "${CMAKE_CURRENT_BINARY_DIR}/brenvik.desktop.installed")
configure_file("${DESKTOP_IN}" "${generated}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${DATADIR}/applications" TYPE FILE
  RENAME brenvik.desktop FILES "${generated}")
