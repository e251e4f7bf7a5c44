# Runs a command, failing the script with the command and all it said when it fails; what
# it said is left in `output`.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT code EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "${command}\nfailed (${code}):\n${out}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()
