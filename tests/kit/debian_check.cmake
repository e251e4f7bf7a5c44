# The kit's Debian package on a fresh Debian 12, as a block author meets it: the package
# made from the sources by the kit-only build and CPack, installed with apt into a
# debootstrap root of this test's own, where a block that fbd-new-block writes builds and
# passes its tests by CMake and by qmake with nothing else installed by hand.
#
# The root is entered with chroot in a mount and PID namespace of its own, so that its
# /proc and its bound package cache end with the test.  What can be kept is kept in
# CACHE_DIR, inside the build folder: the bootstrapped root and the packages apt fetched.
# Skipped, with the reason, where it cannot run: not root, no debootstrap, no mirror.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCACHE_DIR=... -DMIRROR=... -P debian_check.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# A line "SKIP: <reason>" is what ctest takes for a skip.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(DEBOOTSTRAP debootstrap PATHS /usr/sbin /sbin)
find_program(UNSHARE unshare)
find_program(CHROOT chroot PATHS /usr/sbin /sbin)
if(NOT uid STREQUAL "0")
    message("SKIP: debootstrap and chroot need root")
    return()
endif()
if(NOT DEBOOTSTRAP OR NOT UNSHARE OR NOT CHROOT)
    message("SKIP: debootstrap, unshare or chroot is not installed (apt-get install debootstrap)")
    return()
endif()
# A container without the right to mount refuses what the root is entered with.
execute_process(COMMAND ${UNSHARE} --mount --pid --fork --kill-child --propagation private
        sh -c "mount -t proc proc /proc"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0)
    message("SKIP: no mount namespace of its own with a /proc can be made here: ${out}")
    return()
endif()
file(DOWNLOAD ${MIRROR}/dists/bookworm/Release ${CACHE_DIR}/Release
     STATUS status TIMEOUT 60 INACTIVITY_TIMEOUT 30)
list(GET status 0 status_code)
if(NOT status_code EQUAL 0)
    list(GET status 1 status_text)
    message("SKIP: the Debian mirror ${MIRROR} cannot be reached: ${status_text}")
    return()
endif()

# The package, by the kit-only build, as ./run.sh package makes it.
set(kit_build ${WORK_DIR}/kit-build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${kit_build} -DCMAKE_BUILD_TYPE=Release
    -DFBD_KIT_ONLY=ON -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib)
include(ProcessorCount)
ProcessorCount(cpus)
run(${CMAKE_COMMAND} --build ${kit_build} --parallel ${cpus})
run(${CMAKE_COMMAND} -E chdir ${kit_build} cpack -G DEB)
file(GLOB package ${kit_build}/fbd-block-kit_*.deb)
if(NOT package)
    message(FATAL_ERROR "cpack made no package:\n${output}")
endif()
run(dpkg-deb -c ${package})
foreach(file IN ITEMS usr/bin/fbd-inspect usr/lib/fbd-inspect/libfbd-inspect-gui.so
                      usr/bin/fbd-new-block usr/include/fbd/cblock.h
                      usr/lib/cmake/FbdBlock/FbdBlockConfig.cmake usr/lib/pkgconfig/fbd_block.pc
                      usr/lib/fbd/mkspecs/features/fbd_block_plugin.prf)
    if(NOT output MATCHES "\\./${file}\n")
        message(FATAL_ERROR "the package holds no /${file}:\n${output}")
    endif()
endforeach()
# The manual pages of the tree, each installed.
file(GLOB man_pages RELATIVE ${SOURCE_DIR}/docs/man ${SOURCE_DIR}/docs/man/*.1)
foreach(page IN LISTS man_pages)
    if(NOT output MATCHES "\\./usr/share/man/man1/${page}\n")
        message(FATAL_ERROR "the package holds no manual page ${page}:\n${output}")
    endif()
endforeach()
# Nothing of this tree's own modules or tests.
if(output MATCHES "cmple|fixture|tst_")
    message(FATAL_ERROR "the package holds more than the kit:\n${output}")
endif()

# A fresh Debian 12, bootstrapped once into the cache, copied for each run.
set(base ${CACHE_DIR}/bookworm)
if(NOT EXISTS ${base}/.complete)
    file(REMOVE_RECURSE ${base})
    execute_process(COMMAND ${DEBOOTSTRAP} --variant=minbase bookworm ${base} ${MIRROR}
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT code EQUAL 0)
        file(REMOVE_RECURSE ${base})
        if(out MATCHES "Failed getting release file|Couldn't download|Temporary failure resolving")
            message("SKIP: debootstrap cannot reach ${MIRROR}:\n${out}")
            return()
        endif()
        message(FATAL_ERROR "debootstrap failed (${code}):\n${out}")
    endif()
    file(REMOVE_RECURSE ${base}/var/cache/apt/archives)
    file(TOUCH ${base}/.complete)
endif()
set(root ${WORK_DIR}/root)
run(cp -a ${base} ${root})
file(MAKE_DIRECTORY ${CACHE_DIR}/archives/partial ${root}/var/cache/apt/archives)
configure_file(/etc/resolv.conf ${root}/etc/resolv.conf COPYONLY)
configure_file(${package} ${root}/tmp/fbd-block-kit.deb COPYONLY)
file(WRITE ${root}/tmp/author.sh [=[
set -eu
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
apt-get update -q
apt-get install -y -q --no-install-recommends /tmp/fbd-block-kit.deb
cd /tmp
fbd-new-block eq --inputs I1:PortReal,I2:PortReal --outputs O1:PortBool --name Equal --locale en
cd eqblock
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build
ctest --test-dir build --output-on-failure
mkdir build-qmake
cd build-qmake
QMAKEFEATURES=/usr/lib/fbd/mkspecs/features qmake ../eqplugin.pro
make
make check
echo "the author's block builds and passes by CMake and by qmake"
]=])
# The root's /proc and the package cache, in a mount namespace that ends with the run;
# nothing of this environment (a compiler launcher, say) goes in.
execute_process(COMMAND ${UNSHARE} --mount --pid --fork --kill-child --propagation private
        sh -c "mount -t proc proc \"$0/proc\" && mount --bind \"$1\" \"$0/var/cache/apt/archives\" && exec \"$2\" \"$0\" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root /bin/sh /tmp/author.sh"
        ${root} ${CACHE_DIR}/archives ${CHROOT}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0 OR NOT out MATCHES "100% tests passed"
   OR NOT out MATCHES "the author's block builds and passes by CMake and by qmake")
    # apt's part is long, and the end says what failed.
    string(LENGTH "${out}" length)
    if(length GREATER 20000)
        math(EXPR from "${length} - 20000")
        string(SUBSTRING "${out}" ${from} -1 out)
    endif()
    message(FATAL_ERROR "the block against the installed package (${code}):\n...${out}")
endif()
string(REGEX MATCHALL ": accepted\n" accepted "${out}")
list(LENGTH accepted runs)
if(NOT runs EQUAL 2)
    message(FATAL_ERROR "make check did not accept the block in each locale:\n${out}")
endif()
file(REMOVE_RECURSE ${root})
message(STATUS "The kit's Debian package installs on a fresh Debian 12 and builds a block")
