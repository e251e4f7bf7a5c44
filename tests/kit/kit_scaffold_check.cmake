# Part of kit_check.cmake: the project fbd-new-block wrote (`eq`, in `${eq}`) as its author
# grows it.  A release's baseline recorded by its target, naming no folder of this
# machine; the type identifier renamed since, which fails its ctest and its make check; a
# display name that bypasses the translation, and one changed without its .ts, which fail
# in their locale; a module of the same type in the folder the editor loads beside it;
# and the project's CI script, green in a fresh clone.

# The project's ctest in `build`, which must fail with `pattern` in what it says.
function(ctest_fails build pattern what)
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -C Release --output-on-failure
        WORKING_DIRECTORY ${build} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX REPLACE "[ \n]+" " " said "${out}")
    if(code EQUAL 0 OR NOT said MATCHES "${pattern}")
        message(FATAL_ERROR "${what}: the ctest of ${build} did not fail on ${pattern}:\n${out}")
    endif()
endfunction()

# qmake (with the assignments ARGN) and `make check` of the project in `build`, which must
# fail with `pattern`.
function(make_check_fails source build pattern what)
    if(NOT QMAKE OR NOT MAKE OR WINDOWS)
        return()
    endif()
    file(MAKE_DIRECTORY ${build})
    run(${CMAKE_COMMAND} -E env "QMAKEFEATURES=${prefix}/lib/fbd/mkspecs/features"
        ${QMAKE} QMAKE_CXX=${CXX_COMPILER} QMAKE_LINK=${CXX_COMPILER} ${ARGN} ${source}/eqplugin.pro
        WORKING_DIRECTORY ${build})
    run(${MAKE} -C ${build})
    execute_process(COMMAND ${MAKE} -C ${build} check
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REGEX REPLACE "[ \n]+" " " said "${out}")
    if(code EQUAL 0 OR NOT said MATCHES "${pattern}")
        message(FATAL_ERROR "${what}: make check of ${source} did not fail on ${pattern}:\n${out}")
    endif()
endfunction()

# `file`'s text with `from` replaced by `to`, which must be in it.
function(edit file from to)
    file(READ ${file} text)
    string(REPLACE "${from}" "${to}" edited "${text}")
    if(edited STREQUAL text)
        message(FATAL_ERROR "${file} holds no ${from}")
    endif()
    file(WRITE ${file} "${edited}")
endfunction()

foreach(file IN ITEMS .gitignore ci.sh .github/workflows/ci.yml)
    if(NOT EXISTS ${eq}/${file})
        message(FATAL_ERROR "fbd-new-block wrote no ${file}")
    endif()
endforeach()

set(grown ${WORK_DIR}/eq-grown)
set(grown_build "${WORK_DIR}/eq grown")
file(COPY ${eq}/ DESTINATION ${grown})
configure_and_build(${grown} ${grown_build} Release)

# The release's baseline, by the project's target: the module as the build folder names it.
run(${CMAKE_COMMAND} --build ${grown_build} --target eqplugin_baseline)
if(NOT EXISTS ${grown}/baseline.json)
    message(FATAL_ERROR "eqplugin_baseline wrote no ${grown}/baseline.json:\n${output}")
endif()
file(READ ${grown}/baseline.json recorded)
string(FIND "${recorded}" "${WORK_DIR}" at)
if(NOT at EQUAL -1 OR NOT recorded MATCHES "\"path\": \"[^\"/\\\\]*eqplugin${MODULE_SUFFIX}\"")
    message(FATAL_ERROR "the recorded baseline names a folder of this machine:\n${recorded}")
endif()
# Held to it, the module passes, and the test in its locale, whose display name is not the
# baseline's, says nothing of changes that break nothing.
run(${CMAKE_COMMAND} -S ${grown} -B ${grown_build})
run(${CMAKE_CTEST_COMMAND} -C Release -V WORKING_DIRECTORY ${grown_build})
if(NOT output MATCHES "--baseline" OR output MATCHES "not breaking")
    message(FATAL_ERROR "the module held to its recorded baseline:\n${output}")
endif()

# The type identifier renamed (its icon with it): every saved diagram loses its blocks.
set(cpp ${grown}/eqplugin.cpp)
file(READ ${cpp} released_cpp)
file(READ ${grown}/eqplugin.qrc released_qrc)
edit(${cpp} "QString::fromUtf8(\"eq\")" "QString::fromUtf8(\"eqr\")")
edit(${grown}/eqplugin.qrc "alias=\"eq.png\"" "alias=\"eqr.png\"")
run(${CMAKE_COMMAND} --build ${grown_build})
set(gone "failed the check baseline: no module of this run gives the type \"eq\" of the baseline: "
         "diagrams saved with the earlier module lose every block of that type")
string(CONCAT gone ${gone})
ctest_fails(${grown_build} "${gone}" "a renamed type")
make_check_fails(${grown} "${WORK_DIR}/eq grown qmake" "${gone}" "a renamed type")
file(WRITE ${cpp} "${released_cpp}")
file(WRITE ${grown}/eqplugin.qrc "${released_qrc}")

# A display name that bypasses the translation shows it in the test of its locale: the
# .ts does not translate the name as itself.
edit(${cpp} "return QObject::tr(" "return QString::fromUtf8(")
run(${CMAKE_COMMAND} --build ${grown_build})
ctest_fails(${grown_build} "fbd_inspect_eqplugin_en .*showName\\(\\) gives" "a name past the translation")
file(WRITE ${cpp} "${released_cpp}")

# A display name changed, its .ts not refreshed: the message names the target that does.
string(REGEX REPLACE "return QObject::tr\\([^\n]*\\);" "return QObject::tr(\"Equal\");" renamed "${released_cpp}")
file(WRITE ${cpp} "${renamed}")
run(${CMAKE_COMMAND} --build ${grown_build})
ctest_fails(${grown_build} "holds no translation of \"Equal\": it is older than the display name. Refresh the .ts from the sources \\(the kit's target eqplugin_lupdate"
            "a stale .ts")
file(WRITE ${cpp} "${released_cpp}")
run(${CMAKE_COMMAND} --build ${grown_build})

# A module of the same type in the folder the editor loads beside this one, once named.
set(editor_plugins "${WORK_DIR}/editor plugins")
file(MAKE_DIRECTORY ${editor_plugins})
file(GLOB grown_module ${grown_build}/*eqplugin${MODULE_SUFFIX})
configure_file(${grown_module} "${editor_plugins}/other${MODULE_SUFFIX}" COPYONLY)
run(${CMAKE_COMMAND} -S ${grown} -B ${grown_build} "-DFBD_EDITOR_PLUGINS=${editor_plugins}")
ctest_fails(${grown_build} "unique-type: the type identifier \"eq\" is already given by [^ ]*${editor_plugins}/other"
            "a type beside")
make_check_fails(${grown} "${WORK_DIR}/eq grown qmake" "unique-type: the type identifier \"eq\" is already given by"
                 "a type beside" "FBD_BESIDE=${editor_plugins}")
run(${CMAKE_COMMAND} -S ${grown} -B ${grown_build} -DFBD_EDITOR_PLUGINS=)

# The project's CI script, in a fresh clone of it with its baseline committed: green, its
# JUnit reports kept, nothing it writes left for git to see.  With the compiler the
# author has, against the kit as installed: not for a sanitized or a cross build.
find_program(GIT git)
if(GIT AND NOT SANITIZERS AND NOT TOOLCHAIN)
    set(repository ${WORK_DIR}/eq-repository)
    file(COPY ${grown}/ DESTINATION ${repository})
    set(git ${GIT} -c user.name=Author -c user.email=author@localhost -c init.defaultBranch=main)
    run(${git} init -q WORKING_DIRECTORY ${repository})
    run(${git} add -A WORKING_DIRECTORY ${repository})
    run(${git} commit -qm "A new block" WORKING_DIRECTORY ${repository})
    set(clone ${WORK_DIR}/eq-clone)
    run(${GIT} clone -q ${repository} ${clone})
    run(${CMAKE_COMMAND} -E env "FBD_PREFIX=${prefix}" CXX=${CXX_COMPILER} ${clone}/ci.sh)
    if(NOT output MATCHES "holding eqplugin against the committed baseline.json"
       OR NOT output MATCHES "100% tests passed")
        message(FATAL_ERROR "ci.sh in a fresh clone:\n${output}")
    endif()
    foreach(test IN ITEMS fbd_inspect_eqplugin fbd_inspect_eqplugin_en)
        if(NOT EXISTS ${clone}/build-ci/junit/${test}.xml)
            message(FATAL_ERROR "ci.sh kept no JUnit report ${test}.xml")
        endif()
    endforeach()
    run(${GIT} status --porcelain WORKING_DIRECTORY ${clone})
    if(NOT output STREQUAL "")
        message(FATAL_ERROR "git sees what the CI build wrote:\n${output}")
    endif()
endif()
