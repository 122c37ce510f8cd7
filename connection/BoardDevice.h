#pragma once

#include <juce_core/juce_core.h>

#include <utility>

namespace tulo
{

/** One USB board as the board tool lists it. A plain value: every listing builds new ones. */
struct BoardDevice
{
    using Interface = std::pair<juce::String, juce::String>; // name ("Serial", "HalfKay"), path

    juce::String tag;
    juce::String location;
    juce::String model;
    juce::String description;
    juce::String serial;
    juce::StringArray capabilities;
    std::vector<Interface> interfaces;

    /** Whether an interface of that name (any letter case) is listed. */
    bool hasInterface (const juce::String& name) const;

    /** The path of the first interface of that name (any letter case).
        Throws std::runtime_error "Interface not found" when there is none.
    */
    juce::String getInterfacePath (const juce::String& name) const;

    /** The "Serial" interface's path, or an empty string for a board without one. */
    juce::String getSerialPath() const;

    /** The multi-line text the board monitor logs for a board (one line of the log, its line
        ends escaped); the serial is not in it.
    */
    juce::String getDescription() const;
};

} // namespace tulo
