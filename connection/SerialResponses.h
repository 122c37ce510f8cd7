#pragma once

#include <juce_core/juce_core.h>

namespace tulo::SerialResponses
{
// The keys of the "!" reply lines that a module sends. The handshake expects hello,
// firmware, version, sd, size, quadState and quad, in that order.
inline const juce::String hello { "hello" };
inline const juce::String pong { "pong" };
inline const juce::String firmware { "firmware" };
inline const juce::String sd { "sd" };
inline const juce::String audiomem { "audiomem" };
inline const juce::String cpu { "cpu" };
inline const juce::String version { "version" };
inline const juce::String blocks { "blocks" };
inline const juce::String name { "name" };
inline const juce::String size { "size" };
inline const juce::String quadState { "quadState" };
inline const juce::String quad { "quad" };
inline const juce::String eeprom { "eeprom" };
} // namespace tulo::SerialResponses
