#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace tulo::test
{

/** Sets (or, for an empty value, removes) an environment variable for its lifetime and puts
    back what was there before. Child processes started meanwhile inherit the value.
*/
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variableName, const juce::String& value)
        : name (variableName)
    {
        const auto* old = std::getenv (name);
        hadValue = old != nullptr;
        saved = hadValue ? juce::String (old) : juce::String();
        set (value);
    }

    ~ScopedEnvironment()
    {
        if (hadValue)
            ::setenv (name, saved.toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

    void set (const juce::String& value) const
    {
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }

private:
    const char* name;
    juce::String saved;
    bool hadValue = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};

} // namespace tulo::test
