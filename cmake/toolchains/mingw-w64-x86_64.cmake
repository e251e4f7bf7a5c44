# Cross-compiling for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64-posix)
# against a Qt built for it, and running what is built under wine: tests run through
# CMAKE_CROSSCOMPILING_EMULATOR, wine-run beside this file, in a wine prefix of the build
# folder's own, so that builds never share (or end) each other's wine.
#   FBD_CROSS_QT     the prefix of the Qt built for Windows: by default the environment's
#                    FBD_CROSS_QT, else the one the installed kit was built against
#   FBD_WINEPREFIX   the wine prefix the tests run in; by default <build folder>/wine
# The Linguist tools are the host's (Debian's qttools5-dev), found by Qt5LinguistTools_DIR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Installed with the kit, the Qt it was built against is named beside this file.
include(${CMAKE_CURRENT_LIST_DIR}/windows-kit-qt.cmake OPTIONAL)
if(NOT FBD_CROSS_QT)
    if(DEFINED ENV{FBD_CROSS_QT})
        set(FBD_CROSS_QT "$ENV{FBD_CROSS_QT}")
    elseif(FBD_KIT_CROSS_QT)
        set(FBD_CROSS_QT "${FBD_KIT_CROSS_QT}")
    endif()
endif()
set(FBD_CROSS_QT "${FBD_CROSS_QT}" CACHE PATH "The prefix of the Qt built for Windows")
list(APPEND CMAKE_FIND_ROOT_PATH ${FBD_CROSS_QT} /usr/x86_64-w64-mingw32)
list(APPEND CMAKE_PREFIX_PATH ${FBD_CROSS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(host_linguist /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/Qt5LinguistTools)
if(NOT Qt5LinguistTools_DIR AND EXISTS ${host_linguist})
    set(Qt5LinguistTools_DIR ${host_linguist} CACHE PATH "The host's Qt Linguist tools")
endif()

set(FBD_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "The wine prefix the tests run in")
# Qt's DLLs, and the build's own beside its programs.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run
    --prefix ${FBD_WINEPREFIX} --path ${FBD_CROSS_QT}/bin --path ${CMAKE_BINARY_DIR}/bin)
