# Cross-compiling for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64-posix),
# against a Qt built for it (FBD_CROSS_QT: its prefix), and running what is built under
# wine: tests run through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(FBD_CROSS_QT "$ENV{FBD_CROSS_QT}" CACHE PATH "The prefix of the Qt built for Windows")
list(APPEND CMAKE_FIND_ROOT_PATH ${FBD_CROSS_QT} /usr/x86_64-w64-mingw32)
list(APPEND CMAKE_PREFIX_PATH ${FBD_CROSS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The Linguist tools are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../tools/windows-cross/wine-run)
