/*
 * Identifiers shared by the state tree and by the board tool's listing. Declaring each one inline
 * const gives one object per name in the whole program, so every file compares against the same
 * identifier.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace tulo::ModuleIds
{
// State-tree property and type names, and the keys of a board in the board tool's listing.
inline const juce::Identifier TULO { "TULO" };
inline const juce::Identifier version { "version" };
inline const juce::Identifier device { "device" };
inline const juce::Identifier tag { "tag" };
inline const juce::Identifier location { "location" };
inline const juce::Identifier model { "model" };
inline const juce::Identifier description { "description" };
inline const juce::Identifier serial { "serial" };
inline const juce::Identifier capabilities { "capabilities" };
inline const juce::Identifier interfaces { "interfaces" };
inline const juce::Identifier MODULE_PROPERTIES { "MODULE_PROPERTIES" };
// These two busy marks and connectionState are properties of a module's state tree.
inline const juce::Identifier changingFirmware { "changingFirmware" };
inline const juce::Identifier sendingBankPresets { "sendingBankPresets" };
inline const juce::Identifier moduleConnected { "moduleConnected" };
inline const juce::Identifier connectionState { "connectionState" };
} // namespace tulo::ModuleIds
