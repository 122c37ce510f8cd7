#pragma once

#include "app/Actions.h"
#include "ui/HelpView.h"
#include "ui/ModuleSelectView.h"
#include "ui/TuloLogo.h"
#include "ui/VCVView.h"

#include <juce_audio_utils/juce_audio_utils.h>

/** The window's content, a fixed 1120 x 340 area: owns the actions object and the views, and
    switches between them when the actions publish a view. It also keeps the default audio
    output open, playing silence; without a sound card it simply runs silent.
*/
class MainComponent : public juce::AudioAppComponent
{
public:
    MainComponent();
    ~MainComponent() override;

    static constexpr int width = 1120;
    static constexpr int height = 340;

    void paint (juce::Graphics&) override;
    void resized() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;

    void showView (tulo::ViewId view);
    void knownDeviceAdded (const juce::String& serial);
    void vcvButtonClicked();
    void helpButtonClicked();
    void logoClicked();
    void showNotice();

    tulo::Actions actions;
    tulo::ModuleSelectView moduleSelectView;
    tulo::HelpView helpView;
    tulo::VCVView vcvView;
    tulo::TuloLogo logo;
    juce::Label versionLabel { "v0", {} };
    std::unique_ptr<juce::Drawable> helpImage;
    juce::DrawableButton helpButton { "Help", juce::DrawableButton::ImageOnButtonBackground };
    std::unique_ptr<juce::Drawable> vcvImage;
    juce::DrawableButton vcvButton { "VCV", juce::DrawableButton::ImageOnButtonBackground };
    juce::Label promptLabel { "Please connect your Tulo Modules", {} };

    /** A line for what the user must know now, under the row of cards and in place of the
        prompt: that an upload waits for the button on the module's board, or why a
        plugged-in module's port does not open, and the fix.
    */
    juce::Label noticeLabel { "notice", {} };

    static constexpr const char* buttonRequestText = "Press the button on the module's board now: the upload is waiting for it.";

private:
    rx::subscription viewSubscription;
    rx::subscription knownDeviceSubscription;
    rx::subscription portNoticeSubscription;
    rx::subscription buttonRequestSubscription;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
