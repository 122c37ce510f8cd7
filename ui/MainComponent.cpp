/*
 * Lays out the window and switches its views as the actions publish a view: the card row, the help
 * overlay, the VCV view, the logo and the connect prompt. A notice line shows when an upload waits
 * for the board's button or the port notice has text. Layout runs again after every view change
 * and every new known device. The four subscriptions are stored so the destructor can end them.
 */
#include "ui/MainComponent.h"

#include <ImageData.h>

using tulo::ViewId;

MainComponent::MainComponent()
    : helpImage (juce::Drawable::createFromImageData (ImageData::HelpIcon_png, ImageData::HelpIcon_pngSize)),
      vcvImage (juce::Drawable::createFromImageData (ImageData::vcvlogowhite_svg, ImageData::vcvlogowhite_svgSize))
{
    setSize (width, height);

    // A machine without a sound card simply stays silent.
    setAudioChannels (0, 2);

    addAndMakeVisible (logo);
    addAndMakeVisible (moduleSelectView);
    // Each view gets a pointer to this component's actions member, which is declared before the
    // views and so outlives them.
    moduleSelectView.setActions (&actions);
    // Help, the VCV view, the VCV button, the prompt and the notice start hidden; showView,
    // showNotice and knownDeviceAdded reveal them.
    addChildComponent (helpView);
    helpView.setActions (&actions);
    addChildComponent (vcvView);
    vcvView.setActions (&actions);

    vcvButton.setImages (vcvImage.get());
    vcvButton.onClick = [this] { vcvButtonClicked(); };
    addChildComponent (vcvButton);

    helpButton.setImages (helpImage.get());
    helpButton.onClick = [this] { helpButtonClicked(); };
    addAndMakeVisible (helpButton);

    promptLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    promptLabel.setText ("Please connect your Tulo Modules", juce::dontSendNotification);
    addChildComponent (promptLabel);

    noticeLabel.setColour (juce::Label::textColourId, juce::Colours::orange);
    noticeLabel.setJustificationType (juce::Justification::centred);
    addChildComponent (noticeLabel);
    // Both streams only trigger a recheck: showNotice reads the current notice text and button
    // state itself, so the published values are ignored.
    portNoticeSubscription = actions.appModel.portNotice.getObservable().subscribe ([this] (const juce::String&) { showNotice(); });
    buttonRequestSubscription = actions.uploadFirmwareAction.getButtonRequestObservable().subscribe ([this] (bool) { showNotice(); });

    logo.onClick = [this] { logoClicked(); };

    viewSubscription = actions.getViewObservable().subscribe ([this] (ViewId view) { showView (view); });

    versionLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    versionLabel.setText (tulo::Actions::version, juce::dontSendNotification);
    addAndMakeVisible (versionLabel);

    actions.startup();

    // Subscribed only after startup. Each known device may reveal the VCV offer button and lays
    // out the bottom row again.
    knownDeviceSubscription = actions.appModel.getKnownDeviceObservable().subscribe ([this] (const juce::String& serial)
                                                                                     { knownDeviceAdded (serial); });
}

MainComponent::~MainComponent()
{
    // Device monitoring and audio are stopped first, before any member is destroyed.
    actions.tyCmd.stopDeviceMonitor();
    shutdownAudio();

    // The actions outlive the children and may still publish while they shut down.
    viewSubscription.unsubscribe();
    knownDeviceSubscription.unsubscribe();
    portNoticeSubscription.unsubscribe();
    buttonRequestSubscription.unsubscribe();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

void MainComponent::resized()
{
    const auto bounds = getBounds();
    const int w = getWidth();
    const int h = getHeight();

    moduleSelectView.setBounds (bounds.reduced (10));

    // With no modules, the large logo is centred. Otherwise a small logo sits in the bottom row,
    // moved left of centre when the VCV button shares the row: at 1120 wide the logo spans 448 to
    // 533 and the button 556 to 666.
    if (! actions.appModel.hasModules())
    {
        logo.setBounds ((w - 420) / 2, (h - 180) / 2, 423, 177);
    }
    else if (vcvButton.isVisible())
    {
        vcvButton.setBounds ((w - 8) / 2, h - 40, 110, 35);
        logo.setBounds ((w - 224) / 2, h - 40, 85, 35);
    }
    else
    {
        logo.setBounds ((w - 85) / 2, h - 40, 85, 35);
    }

    // The label's own font (never set) measures the text; the look-and-feel draws it.
    const auto textWidth = promptLabel.getFont().getStringWidthFloat ("Please connect your Tulo Modules");
    promptLabel.setBounds ((int) ((w - textWidth) * 0.5f), h - 60, (int) textWidth, 40);

    // Between the cards' scroll bar (or the large logo) and the bottom row: over neither.
    const auto rowBottom = moduleSelectView.getY() + moduleSelectView.getViewport().getBottom();
    // jmax keeps the notice's size non-negative if the row reaches into the bottom 40 pixels.
    noticeLabel.setBounds (10, rowBottom, juce::jmax (0, w - 20), juce::jmax (0, h - 40 - rowBottom));

    helpButton.setBounds (10, h - 34, 24, 24);

    // At 1120 wide, helpLeft is 110, which lines the overlay's left edge up with a 900-wide area
    // centred in the window.
    const int helpLeft = (w - 900) / 2;
    helpView.setBounds (helpLeft, bounds.getY(), juce::jmax (0, bounds.getX() + w - helpLeft), h);

    vcvView.setBounds (bounds);
    versionLabel.setBounds (w - 50, h - 40, 40, 40);
}

void MainComponent::showView (ViewId view)
{
    switch (view)
    {
        case ViewId::modules:
            vcvView.setVisible (false);
            moduleSelectView.setVisible (true);
            moduleSelectView.singleModuleMode = false;
            // singleModuleMode is a plain field, so the cards are laid out again by hand to take
            // it up.
            moduleSelectView.resized();
            helpView.setVisible (false);
            helpButton.setVisible (true);
            logo.setLarge (false);
            promptLabel.setVisible (false);
            break;

        case ViewId::help:
            vcvView.setVisible (false);
            moduleSelectView.singleModuleMode = true;
            moduleSelectView.resized();
            helpView.setVisible (true);
            helpButton.setVisible (false);
            logo.setLarge (false);
            promptLabel.setVisible (false);

            // Help follows the first card's page stream; with no card, the overlay keeps whichever
            // page it showed last.
            if (auto* first = moduleSelectView.getFirstPanel())
                helpView.followSummaryView (first->getSummaryViewObservable());
            break;

        // This case leaves the card view's visibility as it was.
        case ViewId::noModules:
            vcvView.setVisible (false);
            helpView.setVisible (false);
            helpButton.setVisible (false);
            logo.setLarge (true);
            promptLabel.setVisible (true);
            break;

        case ViewId::vcv:
            // Device monitoring stops on entering the VCV view, and no branch here restarts it.
            actions.tyCmd.stopDeviceMonitor();
            vcvView.setVisible (true);
            moduleSelectView.setVisible (false);
            helpView.setVisible (false);
            helpButton.setVisible (false);
            logo.setLarge (false);
            promptLabel.setVisible (false);
            break;

        default:
            break;
    }

    // Every view change rechecks the notice, because whether it shows depends on the view. It also
    // lays out again for the logo size and the VCV button.
    showNotice();
    resized();
}

void MainComponent::showNotice()
{
    const auto view = actions.getCurrentView();

    // The button is wanted now, wherever the user is: before the board tool gives up on it.
    const auto buttonWanted = actions.uploadFirmwareAction.isWaitingForButton();
    const auto text = buttonWanted ? juce::String (buttonRequestText) : actions.appModel.portNotice.getText();
    // The port notice shows only on the modules and no-modules views, while the button request
    // also shows over help; empty text never shows.
    const auto shown = text.isNotEmpty() && (view == ViewId::modules || view == ViewId::noModules || (buttonWanted && view == ViewId::help));

    noticeLabel.setText (text, juce::dontSendNotification);
    noticeLabel.setVisible (shown);

    // On the no-modules view the notice takes the prompt's place, so the two never show together
    // there.
    if (view == ViewId::noModules)
        promptLabel.setVisible (! shown);
}

void MainComponent::knownDeviceAdded (const juce::String&)
{
    // The VCV button appears only while the plugin is not installed and the offer has not expired;
    // nothing here hides it again.
    if (! actions.appModel.vcvPluginInstalled && ! actions.appModel.vcvOfferExpired)
        vcvButton.setVisible (true);

    resized();
}

void MainComponent::vcvButtonClicked()  { actions.setView (ViewId::vcv); }
void MainComponent::helpButtonClicked() { actions.setView (ViewId::help); }

void MainComponent::logoClicked()
{
    actions.setView (actions.appModel.hasModules() ? ViewId::modules : ViewId::noModules);
}

void MainComponent::prepareToPlay (int, double) {}
void MainComponent::releaseResources() {}

void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    // Only the region the device asked for is zeroed, which is the whole output this component
    // produces.
    bufferToFill.clearActiveBufferRegion();
}
