# Every target that compiles resources/corvane.rc needs what the script embeds built first: the drawn art and
# the placeholder program. corvane_attach_resources() finds those targets, wherever they were declared, and
# gives them the include folders, the target dependencies and the file dependencies (the resource compiler
# reports none of its own), so a test program can simply list corvane.rc among its sources.
function(corvane_collect_targets directory result)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(child IN LISTS children)
        corvane_collect_targets(${child} child_targets)
        list(APPEND targets ${child_targets})
    endforeach()
    set(${result} ${targets} PARENT_SCOPE)
endfunction()

function(corvane_attach_resources)
    set(script ${CMAKE_SOURCE_DIR}/resources/corvane.rc)
    file(GLOB simbase_templates ${CMAKE_SOURCE_DIR}/resources/simbase/*.xml)
    set(depends
        ${CMAKE_SOURCE_DIR}/resources/resource_ids.h
        ${CMAKE_SOURCE_DIR}/resources/corvane.manifest
        ${CMAKE_SOURCE_DIR}/resources/version.rc
        ${CMAKE_SOURCE_DIR}/resources/dialogs.rc
        ${CMAKE_SOURCE_DIR}/resources/fsx_version.rc
        ${simbase_templates}
        ${CORVANE_ART_FILES})
    # A file dependency takes no generator expression, so only a single-configuration build names the program;
    # the target dependency below orders the others.
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(NOT multi_config)
        list(APPEND depends ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/placeholder.exe)
    endif()
    corvane_collect_targets(${CMAKE_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        if(NOT sources)
            continue()
        endif()
        foreach(source IN LISTS sources)
            get_filename_component(name ${source} NAME)
            if(name STREQUAL "corvane.rc")
                target_include_directories(${target} PRIVATE
                    $<$<COMPILE_LANGUAGE:RC>:${CMAKE_SOURCE_DIR}/resources>
                    $<$<COMPILE_LANGUAGE:RC>:${CORVANE_ART_DIR}>
                    $<$<COMPILE_LANGUAGE:RC>:$<TARGET_FILE_DIR:Placeholder>>)
                add_dependencies(${target} corvane_art Placeholder)
                set_source_files_properties(${script} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${depends}")
                break()
            endif()
        endforeach()
    endforeach()
endfunction()
