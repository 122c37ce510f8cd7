/*
 * Checks that a wrapper reports the identifier of each property set on its tree or on any child or
 * grandchild of it through onPropertyChanged, ignores trees not attached to it, and reports
 * nothing once destroyed.
 */
#include "connection/ModuleIds.h"
#include "connection/ValueTreeWrapper.h"

#include <gtest/gtest.h>

TEST (ValueTreeWrapper, ForwardsChangesOfTheTreeAndItsDescendantsOnly)
{
    juce::ValueTree state ("usb-1-2");
    juce::ValueTree options (tulo::ModuleIds::MODULE_PROPERTIES);
    juce::ValueTree deeper ("deeper");
    options.appendChild (deeper, nullptr);
    state.appendChild (options, nullptr);

    juce::ValueTree elsewhere ("usb-1-3");

    tulo::ValueTreeWrapper wrapper (state, nullptr);
    juce::StringArray seen;
    wrapper.onPropertyChanged = [&] (const juce::Identifier& id) { seen.add (id.toString()); };

    state.setProperty (tulo::ModuleIds::connectionState, 4, nullptr);
    options.setProperty ("2", 7, nullptr);
    deeper.setProperty ("x", 1, nullptr);
    // elsewhere is never attached to state, so its change must not reach the callback; the
    // expected list holds only the other three, in the order they were set.
    elsewhere.setProperty (tulo::ModuleIds::connectionState, 4, nullptr);

    EXPECT_EQ (seen, juce::StringArray ({ "connectionState", "2", "x" }));
}

TEST (ValueTreeWrapper, StopsListeningWhenDestroyed)
{
    juce::ValueTree state ("usb-1-2");
    int calls = 0;

    {
        tulo::ValueTreeWrapper wrapper (state, nullptr);
        wrapper.onPropertyChanged = [&] (const juce::Identifier&) { ++calls; };
        // Only this change, made while the wrapper lives, may count; the one after its scope ends
        // must leave calls at 1.
        state.setProperty (tulo::ModuleIds::changingFirmware, true, nullptr);
    }

    state.setProperty (tulo::ModuleIds::changingFirmware, false, nullptr);
    EXPECT_EQ (calls, 1);
}
