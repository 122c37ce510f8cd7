#pragma once

#include "ui/CloseButton.h"
#include "ui/EntryBox.h"

#include "rx/Subscription.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tulo
{

class Actions;

/** The request form for the VCV Rack modules: information text, e-mail entry, send button and
    a close cross. Success returns to the modules; a failure replaces the information text
    with the failure text for the rest of the run and leaves the form usable.
*/
class VCVView : public juce::Component
{
public:
    VCVView();
    ~VCVView() override;

    void setActions (Actions* actionsToUse);

    void emailChanged (const juce::String& text);
    void getModulesClicked();
    void closeClicked();
    void requestResult (bool succeeded);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The maker's support address named in the texts: TULO_SUPPORT_EMAIL from the
        environment, else the build's setting.
    */
    static juce::String getSupportAddress();

    /** The box the information or failure text starts in. */
    juce::Rectangle<int> getTextBox() const { return { 16, 16, getWidth() - 64, 64 }; }

    const juce::AttributedString& getShownText() const { return requestFailed ? failureText : informationText; }

    CloseButton closeButton;
    EntryBox entryBox;
    juce::TextButton sendButton { "Get VCV Modules" };
    juce::Label promptLabel { "Email", "Enter your VCV Account Email" };

    bool requestFailed = false;

private:
    static void giveTextItsLook (juce::AttributedString&);

    rx::subscription resultSubscription;
    juce::AttributedString informationText;
    juce::AttributedString failureText;
    Actions* actions = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VCVView)
};

} // namespace tulo
