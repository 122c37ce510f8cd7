# tulo_add_tests (name SOURCES files... LIBRARIES libs... [ENVIRONMENT vars...] [SERIAL])
#
# One GoogleTest executable per layer, run through a main() that brings JUCE up
# headless and points HOME at a fresh temporary folder (see tests/TestMain.cpp). SERIAL runs
# each test alone, for tests that drive the whole program in a window.
function(tulo_add_tests name)
    cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tulo_test_main ${ARG_LIBRARIES})
    set(serial FALSE)
    if(ARG_SERIAL)
        set(serial TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 RUN_SERIAL ${serial} ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
