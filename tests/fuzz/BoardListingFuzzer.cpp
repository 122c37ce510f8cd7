// The board tool's output, read, compared and reported as the board monitor does. NUL bytes
// (which the decoder leaves out) split the input into successive listings; after every second
// listing the known boards' lines are forgotten, as when their lines hang up. The reports go
// to the message thread, as in the program.
#include "FuzzFolder.h"

#include "connection/TextDecoder.h"
#include "firmware/DeviceListRunner.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
    // What every report holds: boards of the monitored models with a location, none of them
    // both added and gone.
    void checkReport (const std::vector<tulo::BoardDevice>& added, const std::vector<tulo::BoardDevice>& removed)
    {
        for (const auto* boards : { &added, &removed })
            for (const auto& board : *boards)
                if (board.location.isEmpty() || ! tulo::TyCmd::DeviceListRunner::isMonitoredModel (board.model))
                    std::abort();

        for (const auto& board : added)
            for (const auto& gone : removed)
                if (board.location == gone.location)
                    std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tulo::fuzzFolder();
    tulo::TyCmd::DeviceListRunner runner;
    runner.setDevicesChangedCallback ([] (std::vector<tulo::BoardDevice>& added, std::vector<tulo::BoardDevice>& removed)
                                      { checkReport (added, removed); });

    const auto* end = data + size;
    int listing = 0;

    for (auto* start = data; start <= end; ++listing)
    {
        const auto* nul = std::find (start, end, uint8_t (0));
        runner.takeListing (runner.readListing (tulo::TextDecoder::decode (start, (size_t) (nul - start))));
        start = nul + 1;

        if (listing % 2 == 1)
            for (const auto& [location, board] : runner.getKnownBoards())
                runner.forgetLine (location);
    }

    // The reports posted so far, in order, then this input is done.
    bool done = false;
    juce::MessageManager::callAsync ([&done] { done = true; });

    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);

    return 0;
}
