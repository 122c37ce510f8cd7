# tulo_add_tests (name SOURCES files... LIBRARIES libs... [ENVIRONMENT vars...])
#
# One GoogleTest executable per layer, run through a main() that brings JUCE up
# headless and points HOME at a fresh temporary folder (see tests/TestMain.cpp).
function(tulo_add_tests name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tulo_test_main ${ARG_LIBRARIES})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
