# cmake -DFUZZER=target -DSEEDS=folder -DCORPUS=folder -DCRASHES=folder -DRUNS=n -P ShortRun.cmake
#
# One short, repeatable run of a fuzz target: a fixed number of inputs from a fixed random
# seed, starting from its seeds. What it learns goes to a fresh corpus folder in the build
# tree (never into the seeds); a crash lands in CRASHES and fails the run. So does a line of
# JUCE's assertions in its output: a long run would write one for each input that hits one.
foreach(name FUZZER SEEDS CORPUS CRASHES RUNS)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "ShortRun: ${name} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${CORPUS}")
file(MAKE_DIRECTORY "${CORPUS}" "${CRASHES}")

execute_process(
    COMMAND "${FUZZER}" -runs=${RUNS} -seed=1 -timeout=25 -rss_limit_mb=2048
            "-artifact_prefix=${CRASHES}/" "${CORPUS}" "${SEEDS}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    ECHO_OUTPUT_VARIABLE
    ECHO_ERROR_VARIABLE)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "ShortRun: ${FUZZER} failed (${result}); the input is in ${CRASHES}")
endif()

string(REGEX MATCH "JUCE Assertion failure[^\n]*" assertion "${output}")

if(assertion)
    message(FATAL_ERROR "ShortRun: ${FUZZER} wrote JUCE's assertion lines (\"${assertion}\"); the fuzz build keeps them out")
endif()
