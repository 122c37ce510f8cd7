#pragma once

#include "TestFolder.h"

#include <optional>
#include <string>

/** A fresh HOME while it lives, for a program run of its own: its own log file, data folder
    and known boards, whatever other tests of the same process left behind.
*/
class ScopedHome
{
public:
    ScopedHome();
    ~ScopedHome();

private:
    TestFolder home;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedHome)
};
