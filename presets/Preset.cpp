#include "presets/Preset.h"

#include "presets/DefinitionFiles.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>

namespace tulo
{

namespace
{
bool isDigit (char c) { return c >= '0' && c <= '9'; }

/** Whether the whole text is a decimal integer: an optional sign, then digits. */
bool isWholeInteger (const std::string& text)
{
    const auto sign = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    return text.size() > (size_t) sign && std::all_of (text.begin() + sign, text.end(), isDigit);
}

/** Whether the whole text is a decimal number: an optional sign, digits with an optional
    point and fraction (at least one digit), an optional exponent. No hexadecimal, no "inf".
*/
bool isWholeNumber (const std::string& text)
{
    size_t i = 0;
    const auto skipDigits = [&] { const auto from = i; while (i < text.size() && isDigit (text[i])) ++i; return i - from; };

    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;

    auto mantissaDigits = skipDigits();

    if (i < text.size() && text[i] == '.')
    {
        ++i;
        mantissaDigits += skipDigits();
    }

    if (mantissaDigits == 0)
        return false;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;

        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;

        if (skipDigits() == 0)
            return false;
    }

    return i == text.size();
}

/** Reads the whole text into the number (a leading "+" allowed); false when it does not fit. */
template <typename Number>
bool readsWhole (const std::string& text, Number& number)
{
    const auto* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto* last = text.data() + text.size();
    const auto [end, error] = std::from_chars (first, last, number);
    return error == std::errc() && end == last;
}

/** The value of a parameter line ("index=value", blanks already removed). Values count by
    their position, so a line that does not read whole fails the preset rather than letting
    every later value land one parameter early.
*/
float parameterValue (const std::string& line, const juce::String& where)
{
    const auto equals = line.find ('=');
    const auto index = line.substr (0, equals);
    const auto value = equals == std::string::npos ? std::string() : line.substr (equals + 1);

    if (equals == std::string::npos || ! isWholeInteger (index) || ! isWholeNumber (value))
        throw std::invalid_argument ((where + " does not read as \"index = number\": " + quotedForMessage (line)).toStdString());

    // Whole numbers, as checked above; only their range can still fail.
    float result = 0.0f;
    int parsedIndex = 0;

    if (! readsWhole (value, result) || ! readsWhole (index, parsedIndex))
        throw std::out_of_range ((where + " is out of range: " + quotedForMessage (line)).toStdString());

    return result;
}
} // namespace

Preset parsePresetFile (const juce::File& file)
{
    enum class Expecting { version, model, parameters };

    Preset preset;
    auto expecting = Expecting::version;
    int lineNumber = 0;

    for (const auto& raw : readTextLines (file))
    {
        ++lineNumber;

        // Only a truly empty line is skipped: a lone CR counts, and is empty once cleaned.
        if (raw.empty())
            continue;

        const auto line = removeBlanks (raw);

        switch (expecting)
        {
            case Expecting::version:
                preset.version = leadingInteger (line, "Version line of " + file.getFullPathName());
                expecting = Expecting::model;
                break;

            case Expecting::model:
                preset.model = textOfBytes (line);
                expecting = Expecting::parameters;
                break;

            case Expecting::parameters:
                // A line of blanks holds no value, so leaving it out shifts nothing.
                if (! line.empty())
                    preset.values.push_back (parameterValue (line, "Line " + juce::String (lineNumber) + " of "
                                                                       + file.getFullPathName()));
                break;
        }
    }

    return preset;
}

} // namespace tulo
