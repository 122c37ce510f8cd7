/*
 * Fills the model record from the seven handshake replies and converts drum type names to their
 * two-letter codes; a name and its code share one index in two fixed arrays. setHandshakeInfo must
 * run before getTypeCode, which throws while the type is still empty.
 */
#include "connection/TuloModel.h"
#include "connection/SerialResponses.h"

#include <cstdlib>
#include <stdexcept>

namespace tulo
{

const juce::StringArray& TuloModel::typeNames()
{
    // Built once, on the first call; typeCodes must keep this same order, since a name's index
    // picks its code.
    static const juce::StringArray names { "kick", "snare", "hihat", "clap", "tazza" };
    return names;
}

const juce::StringArray& TuloModel::typeCodes()
{
    static const juce::StringArray codes { "BD", "SN", "HH", "CP", "TZ" };
    return codes;
}

bool TuloModel::isTypeName (const juce::String& text)
{
    // The true flag ignores case, so "Kick" passes, and getTypeCode then looks it up with the same
    // flag.
    return typeNames().contains (text, true);
}

int TuloModel::integerValue (const juce::String& text)
{
    // Base 10 with no end pointer: "12abc" gives 12, "-3" gives -3, "" and "abc" give 0.
    return (int) std::strtol (text.toRawUTF8(), nullptr, 10);
}

void TuloModel::setHandshakeInfo (HandshakeInfo info)
{
    // The handshake matches replies by prefix, ignoring case, and stores them under the key as
    // received; a key that differs from the expected one reads as empty, and the log says so.
    auto valueOf = [this, &info] (const juce::String& key)
    {
        const auto found = info.find (key);

        if (found != info.end())
            return found->second;

        logger->logger->logMessage ("TuloModel::setHandshakeInfo. Missing reply " + key);
        return juce::String();
    };

    const auto hello = valueOf (SerialResponses::hello);
    // The type is the hello reply up to its first underscore, e.g. "kick_x" gives "kick"; a reply
    // with no underscore is taken whole.
    type = hello.upToFirstOccurrenceOf ("_", false, false);
    firmware = integerValue (valueOf (SerialResponses::firmware));
    version = integerValue (valueOf (SerialResponses::version));
    // A card counts as present only when the reply reads 1; a missing reply reads as 0, so false.
    sd = integerValue (valueOf (SerialResponses::sd)) == 1;
    size = integerValue (valueOf (SerialResponses::size));
    quadState = integerValue (valueOf (SerialResponses::quadState));
    quad = integerValue (valueOf (SerialResponses::quad));

    logger->logger->logMessage ("TuloModel::setHandshakeInfo. Type is " + type + " from hello " + hello);
}

juce::String TuloModel::getTypeCode() const
{
    if (type.isEmpty())
        throw std::runtime_error ("Model Type is not yet set");

    if (! isTypeName (type))
        throw std::runtime_error (("Unknown model type. " + type).toStdString());

    // indexOf also ignores case, so it finds the same entry that isTypeName accepted.
    return typeCodes()[typeNames().indexOf (type, true)];
}

juce::String TuloModel::typeCodeFor (const juce::String& text)
{
    // Accepts either form in any case: "snare", "SNARE" and "sn" all give "SN".
    for (int i = 0; i < typeNames().size(); ++i)
        if (typeNames()[i].equalsIgnoreCase (text) || typeCodes()[i].equalsIgnoreCase (text))
            return typeCodes()[i];

    throw std::runtime_error (("Unknown model type. " + text).toStdString());
}

} // namespace tulo
