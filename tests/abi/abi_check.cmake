# Runs abidiff on the built fbd_block against the baseline and fails on an incompatible
# change; then builds a copy whose CBlock has two virtual operations swapped and fails
# unless abidiff calls that incompatible too.

# abidiff's exit status is a bit set: 1 error, 2 usage error, 4 ABI change, 8 incompatible.
function(compare library result report)
    execute_process(COMMAND ${ABIDIFF} --suppressions ${SUPPRESSIONS} ${BASELINE} ${library}
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code MATCHES "^[0-9]+$")
        message(FATAL_ERROR "abidiff did not run: ${code}\n${err}")
    endif()
    math(EXPR failed "${code} & 3")
    if(failed)
        message(FATAL_ERROR "abidiff failed (${code}):\n${out}${err}")
    endif()
    math(EXPR incompatible "${code} & 8")
    set(${result} ${incompatible} PARENT_SCOPE)
    set(${report} "${out}" PARENT_SCOPE)
endfunction()

compare(${LIBRARY} incompatible report)
if(incompatible)
    message(FATAL_ERROR "fbd_block's binary interface changed incompatibly against "
        "fbd/block/abi/fbd_block.abi:\n${report}")
endif()
message(STATUS "fbd_block keeps the binary interface of its baseline")

# The same library with CBlock's propertyShowName and selfCheck in each other's places.
file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SOURCE_DIR}/fbd/block DESTINATION ${WORK_DIR}/src)
file(READ ${WORK_DIR}/src/block/cblock.h header)
set(first "    virtual QString propertyShowName(QString name);")
set(second "    virtual QString selfCheck();")
string(FIND "${header}" "${first}" at_first)
string(FIND "${header}" "${second}" at_second)
if(at_first LESS 0 OR at_second LESS 0)
    message(FATAL_ERROR "cblock.h no longer declares the operations this check moves")
endif()
string(REPLACE "${first}" "@FIRST@" header "${header}")
string(REPLACE "${second}" "${first}" header "${header}")
string(REPLACE "@FIRST@" "${second}" header "${header}")
file(WRITE ${WORK_DIR}/src/block/cblock.h "${header}")
file(WRITE ${WORK_DIR}/src/CMakeLists.txt "
cmake_minimum_required(VERSION 3.16)
project(fbd VERSION 1.0.0 LANGUAGES CXX)
find_package(Qt5 5.9 REQUIRED COMPONENTS Core Gui)
include(GNUInstallDirs)
include(${SOURCE_DIR}/cmake/FbdBlockKit.cmake)
add_subdirectory(block)
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DQt5_DIR=${QT_DIR}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "configuring the reordered copy failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "building the reordered copy failed:\n${out}")
endif()
file(GLOB moved ${WORK_DIR}/build/block/libfbd_block.so.*.*.*)
compare(${moved} incompatible report)
if(NOT incompatible)
    message(FATAL_ERROR "abidiff did not call a reordered vtable incompatible:\n${report}")
endif()
message(STATUS "A reordered vtable is caught:\n${report}")
