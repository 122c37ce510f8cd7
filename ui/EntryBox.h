#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tulo
{

/** A single-line text entry inset by 5 pixels that reports its whole text after every change. */
class EntryBox : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    EntryBox();

    void paint (juce::Graphics&) override {}
    void resized() override;

    juce::String getText() const { return editor.getText(); }

    std::function<void (const juce::String&)> onTextChanged;

    juce::TextEditor editor;

private:
    void textChanged();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EntryBox)
};

} // namespace tulo
