# The block-module kit: how every block module is built, tested and installed.  This tree
# uses it as it is, and `cmake --install` puts it beside the FbdBlock package for block
# authors (find_package(FbdBlock)).  It expects Qt5 (Core, Gui, LinguistTools) found and a
# target fbd::block (the library) and fbd::inspect (the checker).

include_guard(GLOBAL)
include(GNUInstallDirs)

set(FBD_KIT_DIR ${CMAKE_CURRENT_LIST_DIR})

# A module file bears the class stem alone on Windows, whatever the toolchain (MinGW would
# prefix "lib"); elsewhere the platform's prefix.
if(WIN32)
    set(FBD_BLOCK_MODULE_PREFIX "")
else()
    set(FBD_BLOCK_MODULE_PREFIX "${CMAKE_SHARED_MODULE_PREFIX}")
endif()

# Where `cmake --install` puts modules, and where the build keeps them and their
# translations.  A project may set any of these before it includes the kit.
if(NOT DEFINED FBD_INSTALL_PLUGINDIR)
    if(WIN32)
        set(FBD_INSTALL_PLUGINDIR plugins)
    else()
        set(FBD_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/fbd/plugins)
    endif()
endif()

set(FBD_EDITOR_QT "" CACHE STRING
    "The editor's Qt (e.g. 5.9.2): every fbd_add_block_test judges the module by its plug-in loader")
set(FBD_JUNIT_DIR "" CACHE PATH
    "Where every fbd_add_block_test writes the checker's JUnit report, <test>.xml, for CI")
set(FBD_EDITOR_PLUGINS "" CACHE PATH
    "The folder of modules the editor loads beside this project's: every fbd_add_block_test fails a module of a type one of them gives too")
option(FBD_MAP_BUILD_PATHS
    "Write paths relative to the project into debug information and __FILE__" OFF)
set(FBD_SANITIZERS "" CACHE STRING
    "Sanitizers every target of ours is built with: address;undefined, or thread")
option(FBD_WARNINGS_AS_ERRORS "Make every compiler warning on our targets an error" OFF)

# Language level, warnings, source encoding and sanitizers every target of ours
# compiles with.
function(fbd_target_setup target)
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD 14
        CXX_STANDARD_REQUIRED ON
        CXX_EXTENSIONS OFF
        AUTOMOC ON)
    # The sources carry UTF-8 literals; MSVC would read them in the system code page.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:MSVC>:/utf-8 /W4>
                                             $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic>)
    if(FBD_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE $<IF:$<CXX_COMPILER_ID:MSVC>,/WX,-Werror>)
    endif()
    # What a project ships names no machine it was built on: paths relative to the
    # project in debug information and __FILE__, the build folder itself too (the
    # compilation folder of the targets at its top).  Only where the project asks for it:
    # a block author debugging a module in the build folder needs the real paths.
    if(FBD_MAP_BUILD_PATHS)
        target_compile_options(${target} PRIVATE
            $<$<CXX_COMPILER_ID:GNU,Clang>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.
                                            -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                                            -ffile-prefix-map=${PROJECT_BINARY_DIR}/=>)
    endif()
    if(FBD_SANITIZERS)
        list(JOIN FBD_SANITIZERS "," sanitizers)
        target_compile_options(${target} PRIVATE
            -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=${sanitizers})
    endif()
endfunction()

# A library whose every symbol must be resolved when it is linked, not when the editor
# loads it.  MSVC's linker insists on that anyway.
function(fbd_link_completely target)
    if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
        target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
endfunction()

# Compiles a .qrc into `target` as a format-2, uncompressed resource, so the data lies
# in the binary as shipped and reading it decompresses nothing.  SOURCE_DATE (seconds
# since the epoch) fixes the time rcc records for each file, whatever the checkout's
# file times are; rcc releases that ignore the override record the file's own time.
function(fbd_target_resources target qrc)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "SOURCE_DATE" "")
    get_filename_component(qrc_path ${qrc} ABSOLUTE)
    get_filename_component(qrc_name ${qrc} NAME_WE)
    get_target_property(rcc Qt5::rcc IMPORTED_LOCATION)
    execute_process(COMMAND ${rcc} --list ${qrc_path}
        OUTPUT_VARIABLE qrc_files OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE rcc_result)
    if(NOT rcc_result EQUAL 0)
        message(FATAL_ERROR "rcc cannot list ${qrc_path}")
    endif()
    string(REPLACE "\n" ";" qrc_files "${qrc_files}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qrc_path})

    # rcc also reads SOURCE_DATE_EPOCH, and lets it win: keep the shell's out of it.
    set(env --unset=SOURCE_DATE_EPOCH)
    if(arg_SOURCE_DATE)
        list(APPEND env QT_RCC_SOURCE_DATE_OVERRIDE=${arg_SOURCE_DATE})
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/qrc_${qrc_name}.cpp)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E env ${env}
                $<TARGET_FILE:Qt5::rcc> --format-version 2 -no-compress
                --name ${qrc_name} --output ${out} ${qrc_path}
        DEPENDS ${qrc_path} ${qrc_files}
        COMMENT "Compiling resources ${qrc_name}.qrc"
        VERBATIM)
    target_sources(${target} PRIVATE ${out})
    set_source_files_properties(${out} PROPERTIES SKIP_AUTOMOC ON)
endfunction()

# A .ts file that is not there when the project is configured is written by
# `<name>_lupdate`: until it is, each build of `name` stops saying so, where the build tool
# alone would say only that it has no rule to make it.  A check before the build, not a
# rule that makes the .ts: a clean would delete what such a rule made, the author's own file.
function(fbd_check_translations_exist name)
    set(missing)
    foreach(ts IN LISTS ARGN)
        get_filename_component(ts ${ts} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        if(NOT EXISTS ${ts})
            list(APPEND missing ${ts})
        endif()
    endforeach()
    if(NOT missing)
        return()
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_translations_exist.cmake)
    set(text "")
    foreach(ts IN LISTS missing)
        string(APPEND text "if(NOT EXISTS [==[${ts}]==])\n"
            "    message(FATAL_ERROR [==[${ts} does not exist: build the target ${name}_lupdate "
            "first, which writes it from the sources (cmake --build <build folder> --target "
            "${name}_lupdate)]==])\n"
            "endif()\n")
    endforeach()
    file(WRITE ${script} "${text}")
    add_custom_target(${name}_translations_exist COMMAND ${CMAKE_COMMAND} -P ${script} VERBATIM)
    add_dependencies(${name} ${name}_translations_exist)
endfunction()

# The editor loads Qt 5 plug-ins only.  A project that finds Qt 6 after FbdBlock is told
# so in the kit's words as the Qt 6 package is found, before Qt's own targets meet Qt 5's
# (where Qt's words would say only that some of its targets were defined already), or
# when it adds a block with Qt 6 there.
set(FBD_QT6_REFUSAL
    "FbdBlock builds block modules for the FBD editor, which loads only plug-ins built "
    "against Qt 5, but this project has found Qt 6 too. Find Qt 5 alone, for example "
    "find_package(Qt5 5.9 COMPONENTS Core Gui), and no Qt6 package.")
string(CONCAT FBD_QT6_REFUSAL ${FBD_QT6_REFUSAL})
function(fbd_refuse_qt6)
    if(TARGET Qt6::Core)
        message(FATAL_ERROR "${FBD_QT6_REFUSAL}")
    endif()
endfunction()
# find_package names the package it is about to read a version file of.
function(fbd_watch_found_package variable access value)
    if(access STREQUAL "MODIFIED_ACCESS" AND value MATCHES "^Qt6")
        message(FATAL_ERROR "${FBD_QT6_REFUSAL}")
    endif()
endfunction()
variable_watch(PACKAGE_FIND_NAME fbd_watch_found_package)

# A loadable block module: a Qt plug-in on fbd_block whose only exports are Qt's two
# plug-in entry points.  Its translations (.ts) become .qm files beside the module, or in
# FBD_TRANSLATION_OUTPUT_DIR where the project sets one; `<name>_lupdate` refreshes the
# .ts files from the sources.
#
#   fbd_add_block_plugin(<name> SOURCES ... [RESOURCES <qrc> [SOURCE_DATE <seconds>]]
#                        [TRANSLATIONS <ts>...] [NO_INSTALL])
function(fbd_add_block_plugin name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_INSTALL" "RESOURCES;SOURCE_DATE" "SOURCES;TRANSLATIONS")
    fbd_refuse_qt6()
    add_library(${name} MODULE ${arg_SOURCES})
    fbd_target_setup(${name})
    target_link_libraries(${name} PRIVATE fbd::block Qt5::Core Qt5::Gui)
    # Every text goes through an explicit QString conversion from UTF-8.
    target_compile_definitions(${name} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
    set_target_properties(${name} PROPERTIES
        PREFIX "${FBD_BLOCK_MODULE_PREFIX}"
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        # From <prefix>/lib/fbd/plugins to <prefix>/lib, wherever the prefix is moved.
        INSTALL_RPATH "$ORIGIN/../..")
    if(FBD_PLUGIN_OUTPUT_DIR)
        set_target_properties(${name} PROPERTIES
            LIBRARY_OUTPUT_DIRECTORY ${FBD_PLUGIN_OUTPUT_DIR}
            RUNTIME_OUTPUT_DIRECTORY ${FBD_PLUGIN_OUTPUT_DIR})
    endif()
    fbd_link_completely(${name})
    if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
        # Hidden visibility still leaves the linker's own symbols (_edata, _end, ...).
        set(map ${FBD_KIT_DIR}/blockplugin.map)
        target_link_options(${name} PRIVATE "LINKER:--version-script=${map}")
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
        # The list hides without a word what the sources mark for export: say it.
        if(NOT FBD_READELF)
            find_program(FBD_READELF NAMES ${CMAKE_READELF} readelf)
        endif()
        if(FBD_READELF)
            add_custom_command(TARGET ${name} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -DREADELF=${FBD_READELF} -DMODULE=$<TARGET_FILE:${name}>
                        "-DOBJECTS=$<TARGET_OBJECTS:${name}>" -P ${FBD_KIT_DIR}/blockexports.cmake
                VERBATIM)
        endif()
    endif()

    if(arg_RESOURCES)
        fbd_target_resources(${name} ${arg_RESOURCES} SOURCE_DATE ${arg_SOURCE_DATE})
    endif()

    if(arg_TRANSLATIONS)
        if(FBD_TRANSLATION_OUTPUT_DIR)
            set(qm_dir ${FBD_TRANSLATION_OUTPUT_DIR})
        elseif(FBD_PLUGIN_OUTPUT_DIR)
            set(qm_dir ${FBD_PLUGIN_OUTPUT_DIR})
        else()
            set(qm_dir ${CMAKE_CURRENT_BINARY_DIR})
        endif()
        set_source_files_properties(${arg_TRANSLATIONS} PROPERTIES OUTPUT_LOCATION ${qm_dir})
        fbd_check_translations_exist(${name} ${arg_TRANSLATIONS})
        qt5_add_translation(qm_files ${arg_TRANSLATIONS})
        target_sources(${name} PRIVATE ${qm_files})
        set_property(TARGET ${name} PROPERTY FBD_TRANSLATION_DIR ${qm_dir})
        if(NOT arg_NO_INSTALL)
            install(FILES ${qm_files} DESTINATION ${FBD_INSTALL_PLUGINDIR})
        endif()
        get_target_property(lupdate Qt5::lupdate IMPORTED_LOCATION)
        add_custom_target(${name}_lupdate
            COMMAND ${lupdate} -locations none ${arg_SOURCES} -ts ${arg_TRANSLATIONS}
            WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
            VERBATIM)
    endif()

    if(NOT arg_NO_INSTALL)
        install(TARGETS ${name}
            LIBRARY DESTINATION ${FBD_INSTALL_PLUGINDIR}
            RUNTIME DESTINATION ${FBD_INSTALL_PLUGINDIR})
    endif()
endfunction()

# The target `<name>_baseline`, which records the checker's --json report of the module
# as built into `file`, the baseline of a release: with the module's path as the build
# folder holds it, so that the file, meant to be committed, names no folder of the
# machine that made it.
function(fbd_add_baseline_target name file)
    add_custom_target(${name}_baseline
        COMMAND ${CMAKE_COMMAND} "-DINSPECT=$<TARGET_FILE:fbd::inspect>"
                "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DMODULE=$<TARGET_FILE:${name}>
                -DOUTPUT=${file} -P ${FBD_KIT_DIR}/blockbaseline.cmake
        DEPENDS ${name}
        COMMENT "Recording the baseline of ${name} into ${file}"
        VERBATIM)
endfunction()

# A CTest test that runs the checker on a block module the way the editor would load it,
# with --strict: a warning fails it too.  A Debug build's module warns that it is one,
# and that warning alone is let through, but on Windows, where the editor's loader refuses
# a debug module.  With FBD_EDITOR_QT set, it also judges the module by the editor's Qt.
# Each LOCALE adds a run with that translation of the module installed.  BASELINE, the
# --json report of an earlier release (relative to the current source folder), fails the
# test on a change that breaks the diagrams saved with that release, a type identifier
# gone too; `<name>_baseline` records it (baseline.json without BASELINE).  BESIDE (or
# FBD_EDITOR_PLUGINS) is the folder of the modules the editor loads beside this one: the
# test fails a type one of them gives too.  FBD_TEST_ENVIRONMENT, where a project sets it,
# is the tests' environment.
#
#   fbd_add_block_test(<name> [LOCALE <name>]... [BASELINE <file.json>] [BESIDE <dir>])
function(fbd_add_block_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "BASELINE;BESIDE" "LOCALE")
    set(baseline_file baseline.json)
    if(arg_BASELINE)
        set(baseline_file ${arg_BASELINE})
    endif()
    get_filename_component(baseline_file "${baseline_file}" ABSOLUTE
                           BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    fbd_add_baseline_target(${name} ${baseline_file})
    if(NOT BUILD_TESTING AND DEFINED BUILD_TESTING)
        return()
    endif()
    if(NOT arg_BESIDE)
        set(arg_BESIDE "${FBD_EDITOR_PLUGINS}")
    endif()
    set(runs "-")
    list(APPEND runs ${arg_LOCALE})
    foreach(locale IN LISTS runs)
        set(test fbd_inspect_${name})
        # Strict in every configuration; a Debug build's module warns that it is one, and
        # that warning alone is let through there but on Windows.  An argument in every
        # configuration: an empty one would be taken for a path.
        if(WIN32)
            set(options --strict --timeout=30)
        else()
            set(options --strict $<IF:$<CONFIG:Debug>,--allow=release-build,--timeout=30>)
        endif()
        if(FBD_EDITOR_QT)
            list(APPEND options --editor-qt ${FBD_EDITOR_QT})
        endif()
        if(arg_BASELINE)
            list(APPEND options --baseline ${baseline_file})
        endif()
        if(arg_BESIDE)
            get_filename_component(beside "${arg_BESIDE}" ABSOLUTE
                                   BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
            list(APPEND options --beside ${beside})
        endif()
        if(NOT locale STREQUAL "-")
            string(APPEND test "_${locale}")
        endif()
        if(FBD_JUNIT_DIR)
            file(MAKE_DIRECTORY ${FBD_JUNIT_DIR})
            list(APPEND options --junit ${FBD_JUNIT_DIR}/${test}.xml)
        endif()
        if(NOT locale STREQUAL "-")
            get_target_property(qm_dir ${name} FBD_TRANSLATION_DIR)
            list(APPEND options --locale ${locale})
            if(qm_dir)
                list(APPEND options --translation-dir ${qm_dir})
            endif()
        endif()
        # By its target name, so that a cross build runs it through its emulator.
        add_test(NAME ${test} COMMAND fbd::inspect ${options} $<TARGET_FILE:${name}>)
        set_tests_properties(${test} PROPERTIES LABELS fbd-block TIMEOUT 120)
        if(FBD_TEST_ENVIRONMENT)
            set_tests_properties(${test} PROPERTIES ENVIRONMENT "${FBD_TEST_ENVIRONMENT}")
        endif()
    endforeach()
endfunction()
