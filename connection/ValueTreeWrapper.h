#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>

namespace tulo
{

/** Listens to a module's state tree and forwards every property change on it or below it
    to one callback, on the thread that made the change.
*/
class ValueTreeWrapper : public juce::ValueTree::Listener,
                         public juce::ChangeBroadcaster
{
public:
    ValueTreeWrapper (juce::ValueTree tree, juce::UndoManager* undoManager);
    ~ValueTreeWrapper() override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    std::function<void (const juce::Identifier&)> onPropertyChanged;
    juce::ValueTree state;
    juce::UndoManager* undoManager = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueTreeWrapper)
};

} // namespace tulo
