#pragma once

#include "LineBuffer.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// module-sim as a child process, in a rack folder of its own or in another one's.
class RunningSimulator
{
public:
    static constexpr const char* tag = "1001-Teensy";

    // Starts the simulator with --serial 1001 and the given options; the board is the one of
    // tag above unless they name another with --tag.
    explicit RunningSimulator (std::vector<std::string> options = {}, const RunningSimulator* sharesRackOf = nullptr);
    ~RunningSimulator();

    // The board file, once it exists and satisfies the test; an undefined var on time-out.
    juce::var waitForBoard (const std::function<bool (const juce::var&)>& ready = nullptr, int timeoutMs = 5000);
    std::string waitForSerialPath (int timeoutMs = 5000);
    bool waitForBoardGone (int timeoutMs = 5000);

    // The next line that the simulator reports having received.
    std::optional<std::string> receivedLine (int timeoutMs = 5000);

    void signal (int number);
    void stopReadingReceivedLines();
    // The exit status, or nothing if it did not end within the bound.
    std::optional<int> waitForExit (int timeoutMs = 5000);

    juce::File getRack() const { return rack; }
    juce::File getBoardFile() const { return rack.getChildFile (boardTag + ".json"); }

    // The board's ["Serial", path], or ["none", ""] when it has none.
    static juce::var serialInterface (const juce::var& board);

private:
    juce::File rack;
    bool ownsRack;
    juce::String boardTag = tag;
    pid_t pid = -1;
    int output = -1;
    LineBuffer received;
    std::optional<int> exitStatus;
};
