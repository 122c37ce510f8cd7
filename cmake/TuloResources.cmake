# tulo_add_binary_data (target NAMESPACE ns HEADER_NAME header SOURCES files... [DEPENDS targets...])
#
# Like juce_add_binary_data, but the files may be made during the build (firmware
# images, the definitions archive, the board tool), and the table is rebuilt
# whenever one of them changes.
function(tulo_add_binary_data target)
    cmake_parse_arguments(ARG "" "NAMESPACE;HEADER_NAME" "SOURCES;DEPENDS" ${ARGN})

    list(LENGTH ARG_SOURCES count)
    if(count LESS 1)
        message(FATAL_ERROR "tulo_add_binary_data: ${target} has no files")
    endif()

    set(folder "${CMAKE_CURRENT_BINARY_DIR}/binarydata_${target}")
    file(MAKE_DIRECTORY "${folder}")

    set(outputs)
    foreach(index RANGE 1 ${count})
        list(APPEND outputs "${folder}/${ARG_NAMESPACE}${index}.cpp")
    endforeach()

    set(list_text "")
    foreach(name IN LISTS ARG_SOURCES)
        set(list_text "${list_text}${name}\n")
    endforeach()
    file(WRITE "${folder}/input_file_list" "${list_text}")

    # juceaide names its sources BinaryDataN.cpp whatever the namespace: rename them
    # after the run so that several tables can live in one folder tree.
    set(generated)
    foreach(index RANGE 1 ${count})
        list(APPEND generated "${folder}/BinaryData${index}.cpp")
    endforeach()

    add_custom_command(
        OUTPUT ${outputs} "${folder}/${ARG_HEADER_NAME}"
        COMMAND juce::juceaide binarydata "${ARG_NAMESPACE}" "${ARG_HEADER_NAME}" "${folder}" "${folder}/input_file_list"
        COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DPREFIX=${ARG_NAMESPACE} -DCOUNT=${count}
                -P "${PROJECT_SOURCE_DIR}/cmake/RenameBinaryData.cmake"
        DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS} "${folder}/input_file_list"
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        VERBATIM)

    add_library(${target} STATIC ${outputs} "${folder}/${ARG_HEADER_NAME}")
    target_include_directories(${target} INTERFACE "${folder}")
    target_compile_features(${target} PRIVATE cxx_std_17)
    if(ARG_DEPENDS)
        add_dependencies(${target} ${ARG_DEPENDS})
    endif()
endfunction()
