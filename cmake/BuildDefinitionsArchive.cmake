# cmake -DSOURCE=folder -DSTAGING=folder -DOUTPUT=models.zip -P BuildDefinitionsArchive.cmake
#
# Lays the patch definitions out as the program unpacks them and zips the result: text files
# get CR LF line ends (the firmware tools that share them expect those), and every
# FactoryPresets.csv becomes the DefaultParams.h of its version folder.
foreach(name SOURCE STAGING OUTPUT)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "BuildDefinitionsArchive: ${name} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${STAGING}")
file(MAKE_DIRECTORY "${STAGING}")

function(write_crlf path text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${path}" "${text}")
endfunction()

function(write_factory_table csv header)
    file(STRINGS "${csv}" rows)
    list(LENGTH rows count)
    set(text "// Factory bank of this parameter version: one row of values per slot.\n#pragma once\n\n")
    string(APPEND text "static const int numDefaultParams = ${count};\n\n")
    if(count EQUAL 0)
        string(APPEND text "static const float defaultParams[][1] = { { 0.0f } };\n")
    else()
        list(GET rows 0 first)
        string(REGEX MATCHALL "," commas "${first}")
        list(LENGTH commas width)
        math(EXPR width "${width} + 1")
        string(APPEND text "static const float defaultParams[][${width}] =\n{\n")
        foreach(row IN LISTS rows)
            string(APPEND text "    { ${row} },\n")
        endforeach()
        string(APPEND text "};\n")
    endif()
    write_crlf("${header}" "${text}")
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE}" "${SOURCE}/*")
foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    get_filename_component(name "${file}" NAME)
    file(MAKE_DIRECTORY "${STAGING}/${folder}")

    if(name STREQUAL "FactoryPresets.csv")
        write_factory_table("${SOURCE}/${file}" "${STAGING}/${folder}/DefaultParams.h")
    else()
        file(READ "${SOURCE}/${file}" text)
        write_crlf("${STAGING}/${file}" "${text}")
    endif()
endforeach()

file(GLOB types RELATIVE "${STAGING}" "${STAGING}/*")
file(REMOVE "${OUTPUT}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip "--mtime=2022-01-01 00:00:00 UTC" -- ${types}
    WORKING_DIRECTORY "${STAGING}"
    RESULT_VARIABLE result)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "BuildDefinitionsArchive: zipping failed (${result})")
endif()
