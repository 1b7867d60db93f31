# The Windows build: the core, the Win32 platform and the program, its tests under Wine.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(BRENVIK_WIN_BITS 64)
else()
  set(BRENVIK_WIN_BITS 32)
endif()
# One self-contained program: no MinGW runtime DLLs beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

add_subdirectory(platform)
add_subdirectory(archive)
add_subdirectory(picker)
add_subdirectory(front)
add_subdirectory(program)

# GoogleTest from its Debian source package, built for the target.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_subdirectory(tests/win32)

# A portable folder: the program and a note on where the archiver DLLs go.
install(FILES packaging/windows/README.txt DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME brenvik-${PROJECT_VERSION}-win${BRENVIK_WIN_BITS})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
