#pragma once

#include <string>

// Just enough JSON for the rack's small flat files: quoting strings, and reading one
// string or number member by its key.
class JsonText
{
public:
    static std::string quote (const std::string& text);

    static bool findString (const std::string& json, const std::string& key, std::string& out);
    static bool findInt (const std::string& json, const std::string& key, int& out);

private:
    // Position just after "key": and any blanks, or npos.
    static size_t valueStart (const std::string& json, const std::string& key);
};
