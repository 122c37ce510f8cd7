#pragma once

#include <juce_core/juce_core.h>

/** libFuzzer's entry point, which each target defines. */
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace tulo
{

/** The temporary folder of a fuzz target's process, made on first use and removed at exit.
    HOME points into it, so that the data folder lands there; the run's log is held for the
    whole run and writes nothing, and the message thread is the fuzzing thread.
*/
const juce::File& fuzzFolder();

} // namespace tulo
