/*
 * Holds, as shared string constants, the command words that follow the "!" of a line sent to a
 * module, so each word is spelled in one place. As inline variables in a header, each has one
 * definition across every file that includes it. They carry no framing:
 * SerialConnection::sendCommand adds the prefix, any arguments and the LF.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace tulo::SerialCommands
{
// The words that follow "!" in a line sent to a module.
inline const juce::String zdravo { "zdravo" };
inline const juce::String ping { "ping" };
inline const juce::String clear { "clear" };
inline const juce::String trigger { "trigger" };
inline const juce::String X { "X" };
inline const juce::String Y { "Y" };
inline const juce::String sendParams { "sendParams" };
inline const juce::String selectModel { "selectModel" };
inline const juce::String clearQuad { "clearQuad" };
inline const juce::String save { "save" };
inline const juce::String save_all { "save_all" };
inline const juce::String size { "size" };
inline const juce::String exclusive { "exclusive" };
inline const juce::String param100 { "100" };   // target word of every parameter line ("@100 index:value")
inline const juce::String param200 { "200" };
inline const juce::String openSD { "openSD" };
inline const juce::String reboot { "reboot" };
inline const juce::String eeprom { "eeprom" };
inline const juce::String eepromW { "eepromW" };
inline const juce::String alwaysSD { "alwaysSD" };
inline const juce::String sendConfig { "sendConfig" };
} // namespace tulo::SerialCommands
