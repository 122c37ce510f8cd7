/*
 * Writes and reads the rack's flat JSON by plain string search, not by parsing. quote escapes
 * quotes, backslashes and control characters. valueStart finds the quoted key and steps past its
 * colon, and findString and findInt read the value found there. A key matches wherever it appears,
 * even inside a nested object, and the first match wins.
 */
#include "JsonText.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

std::string JsonText::quote (const std::string& text)
{
    std::string out = "\"";

    for (const unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char> (c);
        }
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
            out += escaped;
        }
        else
        {
            out += static_cast<char> (c);
        }
    }

    return out + "\"";
}

size_t JsonText::valueStart (const std::string& json, const std::string& key)
{
    const auto at = json.find (quote (key));

    if (at == std::string::npos)
        return std::string::npos;

    // The two extra characters are the quotes around the key.
    auto pos = json.find_first_not_of (" \t\r\n", at + key.size() + 2);

    if (pos == std::string::npos || json[pos] != ':')
        return std::string::npos;

    return json.find_first_not_of (" \t\r\n", pos + 1);
}

bool JsonText::findString (const std::string& json, const std::string& key, std::string& out)
{
    auto pos = valueStart (json, key);

    if (pos == std::string::npos || json[pos] != '"')
        return false;

    out.clear();

    for (++pos; pos < json.size(); ++pos)
    {
        if (json[pos] == '"')
            return true;

        // An escaped character is kept as it stands, so \" yields a quote instead of ending the
        // string.
        if (json[pos] == '\\' && pos + 1 < json.size())
            ++pos;

        out += json[pos];
    }

    return false;
}

bool JsonText::findInt (const std::string& json, const std::string& key, int& out)
{
    const auto pos = valueStart (json, key);

    if (pos == std::string::npos || ! (std::isdigit (static_cast<unsigned char> (json[pos])) || json[pos] == '-'))
        return false;

    // strtol stops at the first non-digit, so "5," reads 5.
    out = static_cast<int> (std::strtol (json.c_str() + pos, nullptr, 10));
    return true;
}
