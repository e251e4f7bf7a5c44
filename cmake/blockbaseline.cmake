# `<name>_baseline`: records the checker's --json report of a built block module as the
# baseline of a release, the module's path as the build folder holds it: the file is
# committed, and names no folder of the machine that made it.
#   cmake -DINSPECT=<fbd-inspect> [-DEMULATOR=<runner>] -DMODULE=<module> -DOUTPUT=<file.json>
#         -P blockbaseline.cmake
execute_process(COMMAND ${EMULATOR} ${INSPECT} --json ${MODULE}
    RESULT_VARIABLE code OUTPUT_VARIABLE report ERROR_VARIABLE said)
get_filename_component(module_name "${MODULE}" NAME)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "${module_name} is not accepted by fbd-inspect (exit status ${code}): "
                        "a baseline records a release the editor loads.\n${report}${said}")
endif()
# The one absolute path of a report is the module's own, in the module's "path".
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" name_pattern "${module_name}")
string(REGEX REPLACE "\"path\": \"[^\"\n]*[/\\\\]${name_pattern}\"" "\"path\": \"${module_name}\""
       relative "${report}")
if(relative STREQUAL report)
    message(FATAL_ERROR "the report of ${module_name} names no module path:\n${report}")
endif()
file(WRITE ${OUTPUT} "${relative}")
message(STATUS "Recorded ${OUTPUT}: commit it; configure again so that the tests hold the module to it")
