# Installs the build into a prefix, moves the prefix to a path with a space and a
# non-ASCII letter, and against the moved one builds tests/kit/gtetblock (a block module
# of another type, as a block author writes it) by every route the kit serves: CMake in
# Release and in Debug, qmake with `make check`, and plain compiler commands through
# pkg-config; and fbd/plugins/cmpleplugin on its own.  Checks their exports, that the
# checker accepts them strictly and that their own tests pass, that every route gives the
# same module, that a project fbd-new-block writes builds and passes its tests by CMake and
# by qmake, that the standalone module is the in-tree one (exports, metadata, resource,
# translation), that a Debug build checks warnings too, that Qt 6 is refused with the
# kit's own words, and that no installed file names the build machine's paths.

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

string(REPLACE "," ";" SANITIZERS "${SANITIZERS}")
set(stage ${WORK_DIR}/stage)
set(prefix "${WORK_DIR}/moved kit ä")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage} --config ${CONFIG})
file(RENAME ${stage} ${prefix})

# Nothing installed names where it was built or first installed.  A sanitized build is
# not for shipping: the sanitizers keep their sources' paths for their reports.
file(GLOB_RECURSE installed ${prefix}/*)
if(SANITIZERS)
    list(FILTER installed INCLUDE REGEX "\\.(cmake|pc|h|map)$")
endif()
foreach(path IN ITEMS ${SOURCE_DIR} ${BUILD_DIR} ${stage})
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${path}")
    # The folder itself, not another whose name begins the same (/tmp/x beside /tmp/x-cache).
    string(APPEND pattern "([^A-Za-z0-9_.-]|$)")
    foreach(file IN LISTS installed)
        file(STRINGS ${file} found REGEX "${pattern}")
        if(found)
            message(FATAL_ERROR "${file} names ${path}:\n${found}")
        endif()
    endforeach()
endforeach()

set(inspect ${prefix}/bin/fbd-inspect${EXE_SUFFIX})
# A block for Windows is built with the toolchain file installed with the kit alone, which
# knows the Qt the kit was built against and runs the block's tests under wine; the kit's
# builds here share one wine prefix, where each would otherwise make its own.
if(TOOLCHAIN)
    file(GLOB kit_toolchain "${prefix}/lib*/cmake/FbdBlock/toolchains/mingw-w64-x86_64.cmake")
    if(NOT kit_toolchain)
        message(FATAL_ERROR "the kit for Windows has no toolchain file")
    endif()
    set(compiler -DCMAKE_TOOLCHAIN_FILE=${kit_toolchain} -DFBD_WINEPREFIX=${WORK_DIR}/wine)
else()
    set(compiler -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DQt5_DIR=${QT_DIR})
endif()
# Configures and builds `source` in `config` and runs its ctest, which must pass, or with
# CTEST_FAILS fail saying what the pattern matches.
function(configure_and_build source build config)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "CTEST_FAILS" "")
    run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=${config} ${compiler}
        -DCMAKE_PREFIX_PATH=${prefix} "-DFBD_SANITIZERS=${SANITIZERS}")
    run(${CMAKE_COMMAND} --build ${build} --config ${config})
    # The module's own test: the installed checker, --strict.
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -C ${config} --output-on-failure
        WORKING_DIRECTORY ${build} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(arg_CTEST_FAILS)
        if(code EQUAL 0 OR NOT out MATCHES "${arg_CTEST_FAILS}")
            message(FATAL_ERROR "ctest of ${source} (${config}) should fail on "
                                "${arg_CTEST_FAILS}:\n${out}")
        endif()
    elseif(NOT code EQUAL 0 OR NOT out MATCHES "100% tests passed")
        message(FATAL_ERROR "ctest of ${source} (${config}) failed:\n${out}")
    endif()
endfunction()

# The module file a build folder holds.
function(module_in build result)
    file(GLOB module ${build}/*gtetplugin${MODULE_SUFFIX} ${build}/*cmpleplugin${MODULE_SUFFIX})
    if(NOT module)
        message(FATAL_ERROR "${build} holds no module")
    endif()
    set(${result} ${module} PARENT_SCOPE)
endfunction()

# The plug-in metadata the checker reads from `module`, as its JSON report shows them.
function(metadata_of module result)
    run(${EMULATOR} ${inspect} --json ${module})
    string(REGEX MATCH "\"metadata\": {[^}]*}" metadata "${output}")
    if(NOT metadata)
        message(FATAL_ERROR "no metadata for ${module}:\n${output}")
    endif()
    set(${result} "${metadata}" PARENT_SCOPE)
endfunction()

# The names a module exports: its dynamic symbols (ELF), or its export table (PE).
function(exports module result)
    if(ELF)
        run(${NM} -D --defined-only ${module})
        string(REGEX MATCHALL "[^ \n]+\n" symbols "${output}")
        string(REPLACE "\n" "" symbols "${symbols}")
    elseif(WINDOWS AND OBJDUMP)
        run(${OBJDUMP} -p ${module})
        string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${output}")
        string(REGEX MATCHALL "\\[ *[0-9]+\\] [^ \n]+" symbols "${table}")
        list(TRANSFORM symbols REPLACE "^\\[ *[0-9]+\\] " "")
    else()
        return()
    endif()
    list(SORT symbols)
    set(${result} "${symbols}" PARENT_SCOPE)
endfunction()
set(EXPORTS_KNOWN FALSE)
if(ELF OR (WINDOWS AND OBJDUMP))
    set(EXPORTS_KNOWN TRUE)
endif()

# A module of another type, from a project of a few lines that knows only the kit.
set(gtet ${WORK_DIR}/gtetblock)
file(COPY ${SOURCE_DIR}/tests/kit/gtetblock/ DESTINATION ${gtet})
configure_file(${SOURCE_DIR}/fbd/plugins/cmpleplugin/icon/ltet.png ${gtet}/icon/gtet.png COPYONLY)

# Its .ts not written yet: the build names the target that writes it, and once that target
# has run, the build goes through without configuring again.  Natively: a cross build's
# lupdate is not tried here.
if(NOT TOOLCHAIN)
set(no_ts ${WORK_DIR}/gtetblock-no-ts)
file(COPY ${gtet}/ DESTINATION ${no_ts})
file(REMOVE ${no_ts}/gtetplugin_en.ts)
set(no_ts_build "${WORK_DIR}/gtet no ts")
run(${CMAKE_COMMAND} -S ${no_ts} -B ${no_ts_build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    ${compiler} -DCMAKE_PREFIX_PATH=${prefix} "-DFBD_SANITIZERS=${SANITIZERS}")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${no_ts_build} --config Release
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \n]+" " " said "${out}") # as one line: CMake wraps its messages
if(code EQUAL 0 OR NOT said MATCHES "gtetplugin_en\\.ts does not exist: build the target gtetplugin_lupdate first")
    message(FATAL_ERROR "a missing .ts does not name the target that writes it:\n${out}")
endif()
run(${CMAKE_COMMAND} --build ${no_ts_build} --config Release --target gtetplugin_lupdate)
if(NOT EXISTS ${no_ts}/gtetplugin_en.ts)
    message(FATAL_ERROR "gtetplugin_lupdate wrote no ${no_ts}/gtetplugin_en.ts")
endif()
run(${CMAKE_COMMAND} --build ${no_ts_build} --config Release)
module_in(${no_ts_build} no_ts_module)
endif()
set(gtet_release "${WORK_DIR}/gtet release")
configure_and_build(${gtet} ${gtet_release} Release)
module_in(${gtet_release} gtet_module)
exports(${gtet_module} symbols)
if(EXPORTS_KNOWN AND NOT symbols STREQUAL "qt_plugin_instance;qt_plugin_query_metadata")
    message(FATAL_ERROR "the module exports ${symbols}, not only the two entry points")
endif()
run(${EMULATOR} ${inspect} --strict --json ${gtet_module})
if(NOT output MATCHES "\"status\": \"accepted\"" OR NOT output MATCHES "\"typeName\": \"gtet\"")
    message(FATAL_ERROR "the moved checker does not accept the kit's module strictly:\n${output}")
endif()
metadata_of(${gtet_module} gtet_metadata)

# A function the sources mark for export, which the export list hides: the build says so.
if(ELF)
    set(marked ${WORK_DIR}/gtet-marked)
    file(COPY ${gtet}/ DESTINATION ${marked})
    file(APPEND ${marked}/gtetplugin.cpp
         "\nextern \"C\" Q_DECL_EXPORT int gtet_abi_version() { return 1; }\n")
    run(${CMAKE_COMMAND} -S ${marked} -B ${marked}/build -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=Release ${compiler} -DCMAKE_PREFIX_PATH=${prefix}
        "-DFBD_SANITIZERS=${SANITIZERS}")
    run(${CMAKE_COMMAND} --build ${marked}/build)
    # CMake wraps the message's lines.
    string(REGEX REPLACE "[ \n]+" " " said "${output}")
    if(NOT said MATCHES "marked for export, hidden by the block modules' export list: gtet_abi_version")
        message(FATAL_ERROR "the build did not say what the export list hid:\n${output}")
    endif()
    find_program(MAKE NAMES make gmake)
    if(QMAKE AND MAKE)
        set(build ${marked}/qmake)
        file(MAKE_DIRECTORY ${build})
        execute_process(COMMAND ${CMAKE_COMMAND} -E env "QMAKEFEATURES=${prefix}/lib/fbd/mkspecs/features"
                ${QMAKE} QMAKE_CXX=${CXX_COMPILER} QMAKE_LINK=${CXX_COMPILER} ${marked}/gtetplugin.pro
            WORKING_DIRECTORY ${build} OUTPUT_QUIET ERROR_QUIET)
        execute_process(COMMAND ${MAKE} -C ${build} OUTPUT_VARIABLE out ERROR_VARIABLE out)
        string(REGEX REPLACE "[ \n]+" " " said "${out}")
        if(NOT said MATCHES "marked for export, hidden by the block modules' export list: gtet_abi_version")
            message(FATAL_ERROR "the qmake build did not say what the export list hid:\n${out}")
        endif()
    endif()
    # Hidden visibility without the export list: the linker's own symbols are exported,
    # and pass the strict test all the same.
    set(no_list ${WORK_DIR}/gtet-no-export-list)
    file(COPY ${gtet}/ DESTINATION ${no_list})
    file(APPEND ${no_list}/CMakeLists.txt [=[
get_target_property(options gtetplugin LINK_OPTIONS)
list(FILTER options EXCLUDE REGEX "--version-script=")
set_target_properties(gtetplugin PROPERTIES LINK_OPTIONS "${options}")
]=])
    configure_and_build(${no_list} ${no_list}/build Release)
    module_in(${no_list}/build no_list_module)
    exports(${no_list_module} no_list_symbols)
    if(NOT no_list_symbols MATCHES "_end")
        message(FATAL_ERROR "without the export list the module exports ${no_list_symbols}")
    endif()
    # The genuine build says nothing of the kind.
    run(${CMAKE_COMMAND} --build ${gtet_release} --clean-first)
    if(output MATCHES "marked for export")
        message(FATAL_ERROR "the build of a module that marks nothing for export said:\n${output}")
    endif()
endif()

# In Debug the test is strict all the same, but for the one warning that the module is a
# debug build, which fails on Windows, where the editor's loader refuses a debug module;
# and the debug information leads to the author's own sources.
if(WINDOWS)
    configure_and_build(${gtet} "${WORK_DIR}/gtet debug" Debug
        CTEST_FAILS "release-build: the module was built in debug \\(the build type Debug")
else()
    configure_and_build(${gtet} "${WORK_DIR}/gtet debug" Debug)
endif()
module_in("${WORK_DIR}/gtet debug" gtet_debug_module)
if(NOT TOOLCHAIN AND CXX_COMPILER MATCHES "g\\+\\+|clang")
    file(STRINGS ${gtet_debug_module} names_source REGEX "${gtet}")
    if(NOT names_source)
        message(FATAL_ERROR "the Debug module's debug information does not name ${gtet}")
    endif()
endif()
# A warning fails a Debug build's test too: an icon of 32 x 32 (an XPM, which Qt reads by
# its content whatever the name says).
set(big_icon ${WORK_DIR}/gtet-big-icon)
file(COPY ${SOURCE_DIR}/tests/kit/gtetblock/ DESTINATION ${big_icon})
string(REPEAT "." 32 row)
string(REPEAT "\"${row}\",\n" 32 rows)
file(WRITE ${big_icon}/icon/gtet.png
    "/* XPM */\nstatic const char *gtet[] = {\n\"32 32 1 1\",\n\". c #1F1F1F\",\n${rows}};\n")
configure_and_build(${big_icon} ${big_icon}-debug Debug CTEST_FAILS "icon-size: the icon is 32x32")

# The report of `module` with its output O1 named Q, as an earlier release would have had
# it, written into `file`.
# The report is standard output alone: what the run says on standard error (that the
# namespaces cannot start, in a chroot or a container) is no part of the JSON.
function(renamed_output_baseline module file)
    execute_process(COMMAND ${EMULATOR} ${inspect} --json ${module}
        RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "fbd-inspect --json ${module} failed (${code}):\n${output}${errors}")
    endif()
    string(REPLACE "\"name\": \"O1\"" "\"name\": \"Q\"" earlier "${output}")
    if(earlier STREQUAL output)
        message(FATAL_ERROR "no output O1 in the report of ${module}:\n${output}${errors}")
    endif()
    file(WRITE ${file} "${earlier}")
endfunction()

# A module whose output was renamed since the release its BASELINE was saved from fails
# its ctest, naming the port.
set(renamed ${WORK_DIR}/gtet-renamed-port)
file(COPY ${SOURCE_DIR}/tests/kit/gtetblock/ DESTINATION ${renamed})
configure_file(${SOURCE_DIR}/fbd/plugins/cmpleplugin/icon/ltet.png ${renamed}/icon/gtet.png COPYONLY)
file(READ ${renamed}/CMakeLists.txt lists)
string(REPLACE "fbd_add_block_test(gtetplugin LOCALE en)"
    "fbd_add_block_test(gtetplugin LOCALE en BASELINE earlier/baseline.json)" lists "${lists}")
file(WRITE ${renamed}/CMakeLists.txt "${lists}")
renamed_output_baseline(${gtet_module} ${renamed}/earlier/baseline.json)
configure_and_build(${renamed} ${renamed}-release Release
    CTEST_FAILS "baseline: Q is now named O1 \\(output 1\\): diagrams saved with the earlier module connect Q")

# Every route gives the module the CMake route gives: its exports, its metadata, its
# resource (but for rcc's comments, which name the files' paths) and its translation.
function(same_module_as_cmake route module build)
    exports(${module} route_symbols)
    if(EXPORTS_KNOWN AND NOT route_symbols STREQUAL symbols)
        message(FATAL_ERROR "${route}: the module exports ${route_symbols}, not ${symbols}")
    endif()
    metadata_of(${module} route_metadata)
    if(NOT route_metadata STREQUAL gtet_metadata)
        message(FATAL_ERROR "${route}: metadata ${route_metadata}, not ${gtet_metadata}")
    endif()
    foreach(file IN ITEMS qrc_gtetplugin.cpp gtetplugin_en.qm)
        if(file MATCHES "cpp$")
            file(STRINGS ${build}/${file} a)
            file(STRINGS ${gtet_release}/${file} b)
            list(FILTER a EXCLUDE REGEX "^  // ")
            list(FILTER b EXCLUDE REGEX "^  // ")
        else()
            file(SHA256 ${build}/${file} a)
            file(SHA256 ${gtet_release}/${file} b)
        endif()
        if(NOT a STREQUAL b)
            message(FATAL_ERROR "${route}: ${file} differs from the CMake build's")
        endif()
    endforeach()
endfunction()

find_program(MAKE NAMES make gmake)
# qmake on `pro` with the kit's feature in `build`, then make and `make check`, which must
# check the module strictly in each of its two locales; `make check`'s output in `output`.
function(qmake_make_check pro build)
    file(MAKE_DIRECTORY ${build})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env
            "QMAKEFEATURES=${prefix}/lib/fbd/mkspecs/features"
            ${QMAKE} QMAKE_CXX=${CXX_COMPILER} QMAKE_LINK=${CXX_COMPILER} ${pro}
        WORKING_DIRECTORY ${build} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT code EQUAL 0 OR out MATCHES "ERROR|WARNING")
        message(FATAL_ERROR "qmake with the kit's feature failed on ${pro}:\n${out}")
    endif()
    run(${MAKE} -C ${build})
    run(${MAKE} -C ${build} check)
    string(REGEX MATCHALL ": accepted\n" accepted "${output}")
    list(LENGTH accepted runs)
    if(NOT runs EQUAL 2 OR NOT output MATCHES "--strict")
        message(FATAL_ERROR "make check did not check ${pro} strictly, in each locale:\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()
# qmake, with the kit's feature: `make check` runs the checker, strictly, in each locale.
if(QMAKE AND MAKE AND NOT WINDOWS)
    set(build "${WORK_DIR}/gtet qmake")
    set(features "QMAKEFEATURES=${prefix}/lib/fbd/mkspecs/features")
    qmake_make_check(${gtet}/gtetplugin.pro ${build})
    # C++14 as by CMake: the one -std flag, whatever the compiler's default.
    file(STRINGS "${build}/Makefile" cxxflags REGEX "^CXXFLAGS")
    string(REGEX MATCHALL "-std=[^ ]+" standards "${cxxflags}")
    if(NOT standards STREQUAL "-std=c++14")
        message(FATAL_ERROR "the qmake route does not compile as C++14: ${cxxflags}")
    endif()
    module_in(${build} module)
    same_module_as_cmake(qmake ${module} ${build})
    # Installed into the plug-in folder, its translation beside it.
    run(${MAKE} -C ${build} install INSTALL_ROOT=${WORK_DIR}/qmake-root)
    file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/qmake-root ${WORK_DIR}/qmake-root/*)
    list(SORT installed)
    set(plugins "${prefix}/lib/fbd/plugins")
    string(REGEX REPLACE "^/" "" plugins "${plugins}")
    if(NOT installed STREQUAL "${plugins}/gtetplugin_en.qm;${plugins}/libgtetplugin.so")
        message(FATAL_ERROR "make install put: ${installed}")
    endif()
    # The feature's FBD_EDITOR_QT: make check judges the module by the editor's Qt.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${features}
            ${QMAKE} QMAKE_CXX=${CXX_COMPILER} QMAKE_LINK=${CXX_COMPILER} FBD_EDITOR_QT=5.9.2
            ${gtet}/gtetplugin.pro
        WORKING_DIRECTORY ${build} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    execute_process(COMMAND ${MAKE} -C ${build} check
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(code EQUAL 0 OR NOT out MATCHES "--editor-qt 5.9.2" OR NOT out MATCHES "fail  editor-qt: ")
        message(FATAL_ERROR "make check with FBD_EDITOR_QT=5.9.2 did not fail on editor-qt:\n${out}")
    endif()
endif()

find_program(PKG_CONFIG pkg-config)
file(GLOB_RECURSE pc ${prefix}/*/fbd_block.pc)
get_filename_component(pc_dir "${pc}" DIRECTORY)
# Plain compiler commands through pkg-config, as the README shows them.
if(PKG_CONFIG AND ELF AND NOT TOOLCHAIN)
    set(build "${WORK_DIR}/gtet by hand")
    run(${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}" CXX=${CXX_COMPILER}
        ${gtet}/build-by-hand.sh ${build} WORKING_DIRECTORY ${gtet})
    string(REGEX MATCHALL ": accepted\n" accepted "${output}")
    list(LENGTH accepted runs)
    if(NOT runs EQUAL 2)
        message(FATAL_ERROR "the hand-built module was not accepted strictly:\n${output}")
    endif()
    module_in(${build} module)
    same_module_as_cmake("by hand" ${module} ${build})
endif()

# A block author's start: the moved kit's fbd-new-block writes a project that builds and
# passes its own tests by CMake and by qmake without a line changed.
set(scaffolds "${WORK_DIR}/new blocks")
set(eq "${scaffolds}/eqblock")
file(MAKE_DIRECTORY ${scaffolds})
# The Windows program, under wine, is given the folder by its drive.
set(drive "")
if(TOOLCHAIN)
    set(drive "Z:")
endif()
# Text that ends or changes a C++ literal, and XML's markup, beyond ASCII.
run(${EMULATOR} ${prefix}/bin/fbd-new-block${EXE_SUFFIX} eq
    --inputs I1:0,I2:PortReal --outputs O1:PortBool --name "等于 \"a\\b\" ??= <&>"
    --locale en --dir ${drive}${eq})
set(eq_release "${WORK_DIR}/eq release")
configure_and_build(${eq} ${eq_release} Release)
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N WORKING_DIRECTORY ${eq_release}
    OUTPUT_VARIABLE out)
if(NOT out MATCHES "fbd_inspect_eqplugin\n.*fbd_inspect_eqplugin_en\n")
    message(FATAL_ERROR "the new block's ctest is not the kit's test in each locale:\n${out}")
endif()
file(GLOB eq_module ${eq_release}/*eqplugin${MODULE_SUFFIX})
run(${EMULATOR} ${inspect} --strict --json ${eq_module})
if(NOT output MATCHES "\"status\": \"accepted\"" OR NOT output MATCHES "\"typeName\": \"eq\""
   OR NOT output MATCHES "\"showName\": \"等于 \\\\\"a\\\\\\\\b\\\\\" \\?\\?= <&>\"")
    message(FATAL_ERROR "the new block is not the one asked for:\n${output}")
endif()
if(QMAKE AND MAKE AND NOT WINDOWS)
    set(build "${WORK_DIR}/eq qmake")
    qmake_make_check(${eq}/eqplugin.pro ${build})
    # With the report of a release beside the .pro, the next qmake run holds the
    # module to it.
    renamed_output_baseline(${eq_module} ${eq}/baseline.json)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env
            "QMAKEFEATURES=${prefix}/lib/fbd/mkspecs/features"
            ${QMAKE} QMAKE_CXX=${CXX_COMPILER} QMAKE_LINK=${CXX_COMPILER} ${eq}/eqplugin.pro
        WORKING_DIRECTORY ${build} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "qmake on the new block's project with its baseline failed:\n${out}")
    endif()
    execute_process(COMMAND ${MAKE} -C ${build} check
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(code EQUAL 0 OR NOT out MATCHES "baseline: Q is now named O1")
        message(FATAL_ERROR "make check did not fail the new block on its baseline:\n${out}")
    endif()
endif()
# And the next CMake run, by the project's own CMakeLists.txt.
renamed_output_baseline(${eq_module} ${eq}/baseline.json)
run(${CMAKE_COMMAND} -S ${eq} -B ${eq_release})
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -C Release --output-on-failure
    WORKING_DIRECTORY ${eq_release} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(code EQUAL 0 OR NOT out MATCHES "baseline: Q is now named O1")
    message(FATAL_ERROR "the new block's ctest did not fail on its baseline:\n${out}")
endif()
file(REMOVE ${eq}/baseline.json)
include(${CMAKE_CURRENT_LIST_DIR}/kit_scaffold_check.cmake)

# With the editor's Qt named, a module the editor's loader would refuse fails its ctest,
# with the reason; named as the Qt in use, it passes.
run(${CMAKE_COMMAND} -S ${gtet} -B ${gtet_release} -DFBD_EDITOR_QT=5.9.2)
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -C Release --output-on-failure
    WORKING_DIRECTORY ${gtet_release} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(code EQUAL 0 OR NOT out MATCHES "editor-qt: built with Qt [0-9.]+; the editor's Qt 5.9.2 loads modules built with Qt 5.0 to 5.9")
    message(FATAL_ERROR "FBD_EDITOR_QT=5.9.2 did not fail the module's ctest with the reason:\n${out}")
endif()
run(${CMAKE_COMMAND} -S ${gtet} -B ${gtet_release} -DFBD_EDITOR_QT=${QT_VERSION})
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -C Release --output-on-failure
    WORKING_DIRECTORY ${gtet_release} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "FBD_EDITOR_QT=${QT_VERSION}, the Qt in use, failed the module's ctest:\n${out}")
endif()

# Qt 6 refused with the kit's own words: by the CMake package, the headers and the qmake
# feature, wherever that Qt is installed.
set(qt6 ${WORK_DIR}/qt6block)
file(WRITE ${qt6}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.16)
project(qt6block LANGUAGES CXX)
find_package(Qt6 QUIET COMPONENTS Core Gui)
if(NOT Qt6_FOUND)
    message(STATUS "no Qt 6 here")
    return()
endif()
find_package(FbdBlock 1.0 CONFIG REQUIRED)
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -S ${qt6} -B ${qt6}/build ${compiler}
        -DCMAKE_PREFIX_PATH=${prefix}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
# CMake wraps the message's lines.
string(REGEX REPLACE "[ \n]+" " " said "${out}")
if(out MATCHES "no Qt 6 here")
    message(STATUS "Qt 6 is not installed: its refusal is not tried")
elseif(code EQUAL 0 OR NOT said MATCHES "which loads only plug-ins built against Qt 5")
    message(FATAL_ERROR "find_package(FbdBlock) does not refuse Qt 6 in its own words:\n${out}")
else()
    # Qt 6 found after FbdBlock: the kit's words too, not Qt's.
    file(WRITE ${qt6}/after/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.16)
project(qt6after LANGUAGES CXX)
find_package(FbdBlock 1.0 CONFIG REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
]=])
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${qt6}/after -B ${qt6}/after/build ${compiler}
            -DCMAKE_PREFIX_PATH=${prefix}
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX REPLACE "[ \n]+" " " said "${out}")
    if(code EQUAL 0 OR NOT said MATCHES "which loads only plug-ins built against Qt 5, but this project has found Qt 6 too")
        message(FATAL_ERROR "Qt 6 found after FbdBlock is not refused in the kit's words:\n${out}")
    endif()
    execute_process(COMMAND ${PKG_CONFIG} --cflags Qt6Core
        OUTPUT_VARIABLE qt6_cflags RESULT_VARIABLE code OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(code EQUAL 0 AND NOT TOOLCHAIN)
        separate_arguments(qt6_cflags UNIX_COMMAND "${qt6_cflags}")
        file(WRITE ${qt6}/block.cpp "#include <cblock.h>\n")
        execute_process(COMMAND ${CXX_COMPILER} -std=c++17 -fPIC ${qt6_cflags}
                "-I${prefix}/include/fbd" -fsyntax-only ${qt6}/block.cpp
            RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(code EQUAL 0 OR NOT out MATCHES "fbd_block is for Qt 5")
            message(FATAL_ERROR "the headers do not refuse Qt 6:\n${out}")
        endif()
    endif()
    find_program(QMAKE6 qmake6)
    if(QMAKE6 AND NOT WINDOWS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env
                "QMAKEFEATURES=${prefix}/lib/fbd/mkspecs/features" ${QMAKE6} ${gtet}/gtetplugin.pro
            WORKING_DIRECTORY ${qt6} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(code EQUAL 0 OR NOT out MATCHES "the editor loads only block modules built against Qt 5")
            message(FATAL_ERROR "the qmake feature does not refuse Qt 6:\n${out}")
        endif()
    endif()
endif()

# This tree's module, built on its own, is the module the tree builds.
set(cmple ${WORK_DIR}/cmple-build)
configure_and_build(${SOURCE_DIR}/fbd/plugins/cmpleplugin ${cmple} ${CONFIG})
module_in(${cmple} cmple_module)
exports(${cmple_module} standalone)
exports(${MODULE} in_tree)
if(EXPORTS_KNOWN AND NOT standalone STREQUAL in_tree)
    message(FATAL_ERROR "exports differ: ${standalone} against ${in_tree}")
endif()
foreach(pair IN ITEMS "${cmple}/qrc_cmpleplugin.cpp|${MODULE_QRC_SOURCE}"
                      "${cmple}/cmpleplugin_en.qm|${MODULE_QM}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 mine)
    list(GET pair 1 theirs)
    file(SHA256 ${mine} a)
    file(SHA256 ${theirs} b)
    if(NOT a STREQUAL b)
        message(FATAL_ERROR "${mine} differs from ${theirs}")
    endif()
endforeach()
metadata_of(${cmple_module} standalone_metadata)
metadata_of(${MODULE} in_tree_metadata)
if(NOT standalone_metadata STREQUAL in_tree_metadata)
    message(FATAL_ERROR "metadata differ:\n${standalone_metadata}\n${in_tree_metadata}")
endif()

# pkg-config's variables name the moved prefix's folders, escaped as a shell reads them.
if(PKG_CONFIG)
    set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
    foreach(variable IN ITEMS includedir libdir plugindir exportlist inspect)
        run(${PKG_CONFIG} --variable=${variable} fbd_block)
        string(STRIP "${output}" path)
        string(REGEX REPLACE "\\\\(.)" "\\1" path "${path}")
        string(FIND "${path}" "${prefix}/" at)
        if(NOT EXISTS "${path}" OR NOT at EQUAL 0)
            message(FATAL_ERROR "pkg-config's ${variable} names no file of ${prefix}: ${output}")
        endif()
    endforeach()
endif()
message(STATUS "The moved kit builds, checks and tests block modules")
