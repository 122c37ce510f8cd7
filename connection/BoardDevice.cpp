/*
 * Looks up a listed board's named interfaces, matching names in any letter case, and formats the
 * board's fields into the text that describes it.
 */
#include "connection/BoardDevice.h"

#include <stdexcept>

namespace tulo
{

bool BoardDevice::hasInterface (const juce::String& name) const
{
    return std::any_of (interfaces.begin(), interfaces.end(),
                        [&name] (const Interface& i) { return i.first.equalsIgnoreCase (name); });
}

juce::String BoardDevice::getInterfacePath (const juce::String& name) const
{
    for (const auto& i : interfaces)
        if (i.first.equalsIgnoreCase (name))
            return i.second;

    // Callers for whom a missing interface is not an error check hasInterface first, as
    // getSerialPath does.
    throw std::runtime_error ("Interface not found");
}

juce::String BoardDevice::getSerialPath() const
{
    if (! interfaces.empty() && hasInterface ("Serial"))
        return getInterfacePath ("Serial");

    return {};
}

juce::String BoardDevice::getDescription() const
{
    juce::String text;
    text << "Tag: " << tag << ". Location: " << location << ". Model: " << model
         << ". Description: " << description << "\n";

    text << "Capabilities: ";
    for (const auto& c : capabilities)
        text << c << "\t";
    text << "\n";

    text << "Interfaces: ";
    // Each capability ends in a tab, and each interface starts with a tab and ends its own line.
    for (const auto& i : interfaces)
        text << "\t" << i.first << " -> " << i.second << "\n";

    return text;
}

} // namespace tulo
