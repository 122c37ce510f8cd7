#pragma once

#include "ScopedEnvironment.h"
#include "TestFolder.h"

/** A fresh HOME while it lives, for a program run of its own: its own log file, data folder
    and known boards, whatever other tests of the same process left behind.
*/
class ScopedHome
{
public:
    ScopedHome() = default;

private:
    TestFolder home;
    tulo::test::ScopedEnvironment variable { "HOME", home.getFolder().getFullPathName() };

    JUCE_DECLARE_NON_COPYABLE (ScopedHome)
};
