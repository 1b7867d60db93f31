# Run by `cmake --install`: writes the launcher for the prefix being installed to,
# naming the program there by its full path, so that the launcher works (and is
# shown) whether or not PREFIX/bin is on the desktop session's PATH.
# In: DESKTOP_IN (the template), BINDIR and DATADIR (relative to the prefix),
# GENERATED_DIR (where to write the file in the build tree: one per prefix, as
# installs to several prefixes may run at once).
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

string(MD5 tag "${CMAKE_INSTALL_PREFIX}")
set(generated "${GENERATED_DIR}/brenvik-${tag}.desktop")
configure_file("${DESKTOP_IN}" "${generated}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${DATADIR}/applications" TYPE FILE
  RENAME brenvik.desktop FILES "${generated}")
