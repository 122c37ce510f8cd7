/*
 * Wraps a black 24-point text editor in a 5-pixel inset, and passes the editor's full current text
 * to onTextChanged after each change when that callback is set.
 */
#include "ui/EntryBox.h"

namespace tulo
{

EntryBox::EntryBox()
{
    addAndMakeVisible (editor);
    editor.setFont (editor.getFont().withPointHeight (24.0f));
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black);
    editor.onTextChange = [this] { textChanged(); };
}

void EntryBox::resized()
{
    // jmax keeps the editor's size at zero rather than negative when the box is under 10 pixels.
    editor.setBounds (5, 5, juce::jmax (0, getWidth() - 10), juce::jmax (0, getHeight() - 10));
}

void EntryBox::textChanged()
{
    if (onTextChanged != nullptr)
        onTextChanged (editor.getText());
}

} // namespace tulo
