# Run after a block module is linked with the export list (ELF): says which symbols its
# sources mark for export that the list hides, since the editor calls only Qt's two
# entry points and a symbol meant for it would silently not be there.
#   cmake -DREADELF=<readelf> -DMODULE=<module file> "-DOBJECTS=<object;...>" -P blockexports.cmake
# (OBJECT_WORDS instead of OBJECTS: the objects as a make file lists them, by spaces.)
if(OBJECT_WORDS)
    separate_arguments(OBJECTS UNIX_COMMAND "${OBJECT_WORDS}")
endif()
execute_process(COMMAND ${READELF} --dyn-syms -W ${MODULE} OUTPUT_VARIABLE exported ERROR_QUIET)
set(hidden "")
foreach(object IN LISTS OBJECTS)
    execute_process(COMMAND ${READELF} -sW ${object}
        RESULT_VARIABLE code OUTPUT_VARIABLE symbols ERROR_QUIET)
    if(NOT code EQUAL 0)
        continue()
    endif()
    # "Num: Value Size Type Bind Vis Ndx Name": defined, global or weak, default visibility.
    string(REGEX MATCHALL "[^\n]+\n" lines "${symbols}")
    foreach(line IN LISTS lines)
        if(line MATCHES " (FUNC|OBJECT) +(GLOBAL|WEAK) +DEFAULT +[0-9]+ +([^ \n]+)")
            set(symbol ${CMAKE_MATCH_3})
            string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${symbol}")
            if(NOT symbol MATCHES "^qt_plugin_(instance|query_metadata)$"
               AND NOT exported MATCHES " ${pattern}(@[^\n]*)?\n")
                list(APPEND hidden ${symbol})
            endif()
        endif()
    endforeach()
endforeach()
if(hidden)
    list(REMOVE_DUPLICATES hidden)
    list(JOIN hidden ", " names)
    get_filename_component(module ${MODULE} NAME)
    message(WARNING "${module}: marked for export, hidden by the block modules' export list: "
                    "${names}. The editor calls only qt_plugin_instance and "
                    "qt_plugin_query_metadata; nothing else of a module reaches it.")
endif()
