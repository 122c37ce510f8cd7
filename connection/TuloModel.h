#pragma once

#include "connection/LogHolder.h"

#include <map>

namespace tulo
{

/** The module's model record, filled from its handshake replies, and the conversions
    between drum type names ("kick") and their two-letter codes ("BD").
*/
class TuloModel
{
public:
    using HandshakeInfo = std::map<juce::String, juce::String>;

    int firmware = 0;
    int version = 0;
    juce::String type;
    bool sd = false;
    int size = 0;
    int quadState = 0;
    int quad = 0;
    juce::SharedResourcePointer<LogHolder> logger;

    /** Takes the drum type, versions and card state from the seven handshake replies. */
    void setHandshakeInfo (HandshakeInfo info);

    /** The code of this module's type; names only, any letter case.
        Throws "Model Type is not yet set" for an empty type, "Unknown model type. " + type otherwise.
    */
    juce::String getTypeCode() const;

    /** The code of a drum type given by name or by code, any letter case.
        Throws "Unknown model type. " + text when there is none.
    */
    static juce::String typeCodeFor (const juce::String& text);

    /** Whether the text is one of the drum type names, in any letter case. */
    static bool isTypeName (const juce::String& text);

    /** The drum type names in their fixed order: kick, snare, hihat, clap, tazza. */
    static const juce::StringArray& typeNames();

    /** The codes in the same order: BD, SN, HH, CP, TZ. */
    static const juce::StringArray& typeCodes();

    /** A reply's integer: leading blanks and a sign, then digits up to the first other
        character; 0 when there are none.
    */
    static int integerValue (const juce::String& text);
};

} // namespace tulo
