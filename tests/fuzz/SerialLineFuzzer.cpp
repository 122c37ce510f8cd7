// Bytes from a module as its serial line delivers them: cut into lines and decoded as the
// reader does, then dispatched by prefix to the module's reply handler and its handshake.
#include "FuzzFolder.h"

#include "connection/HardwareModule.h"
#include "connection/SerialLineBuffer.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tulo::fuzzFolder();

    tulo::BoardDevice board;
    board.location = "1-1";
    board.interfaces.push_back ({ "Serial", "/dev/ttyACM0" });
    tulo::HardwareModule module (juce::ValueTree ("fuzz"), nullptr, board);

    // In the reader's chunks, each followed by the poller's pass over the complete lines.
    constexpr size_t chunk = 256;
    SerialLineBuffer lines;
    juce::String line;

    for (size_t at = 0; at < size; at += chunk)
    {
        lines.append (reinterpret_cast<const char*> (data) + at, (int) std::min (chunk, size - at));

        while (lines.takeLine (line, true))
            module.connection.processLine (line);
    }

    return 0;
}
