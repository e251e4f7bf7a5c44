# The kit as a Debian package (`./run.sh package`, or `cpack -G DEB` in a build configured
# with FBD_KIT_ONLY and the prefix /usr): what `cmake --install` puts there, and the Debian
# packages a block author needs beside it to build, translate and check a block by CMake,
# by qmake or by hand.
if(NOT FBD_KIT_ONLY OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fbd-block-kit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "kit for function block modules of the FBD editor: library, headers, checker, scaffold")
# Under the summary, each line indented by CPack as a Debian description.s are.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The block library and its headers, the CMake package FbdBlock, the qmake feature\n"
    "fbd_block_plugin and the pkg-config file fbd_block, with fbd-inspect, which loads\n"
    "block modules the way the editor does and checks them, and fbd-new-block, which\n"
    "writes the project of a new block module.")
set(CPACK_PACKAGE_CONTACT "FBD block kit maintainers <fbd-kit@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The libraries the programs are linked with, as dpkg-shlibdeps finds them, where it is.
find_program(FBD_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(FBD_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# A block is built against the Qt the kit was built with, or a newer one of its major.
set(qt ${Qt5Core_VERSION_MAJOR}.${Qt5Core_VERSION_MINOR})
set(depends
    "libqt5core5a (>= ${qt})" "libqt5gui5 (>= ${qt})"
    # CMake's route: the kit's package, Qt's own and Qt's translation tools.
    "cmake (>= 3.16)" make "g++ | c++-compiler" binutils
    "qtbase5-dev (>= ${qt})" qttools5-dev qttools5-dev-tools
    # qmake's route.
    qt5-qmake)
if(NOT FBD_DPKG_SHLIBDEPS)
    list(APPEND depends libseccomp2 libstdc++6 libc6)
endif()
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The checker's sandbox stands without bubblewrap too, with less around each module; the
# plain compiler route reads the pkg-config file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bubblewrap, pkg-config")
include(CPack)
