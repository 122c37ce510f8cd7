/*
 * Builds the information and failure texts once, with the support address in them. setActions
 * wires the controls to Actions and must run before the form works: the send button passes the
 * entered text to the modules request, and the app model's result stream calls requestResult. A
 * success takes the close cross's path; a failure only sets requestFailed, which paint reads.
 */
#include "ui/VCVView.h"

#include "app/Actions.h"

#ifndef TULO_SUPPORT_EMAIL
 #define TULO_SUPPORT_EMAIL "support@tulo.example"
#endif

namespace tulo
{

juce::String VCVView::getSupportAddress()
{
    // A non-empty environment value wins over the build's value; the texts read it once, in the
    // constructor.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("TULO_SUPPORT_EMAIL", {});
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (TULO_SUPPORT_EMAIL);
}

VCVView::VCVView()
{
    addAndMakeVisible (closeButton);
    addAndMakeVisible (entryBox);
    addAndMakeVisible (sendButton);
    addAndMakeVisible (promptLabel);
    promptLabel.setJustificationType (juce::Justification::horizontallyCentred);

    const auto support = getSupportAddress();
    const juce::StringArray paragraphs {
        "As a Tulo Hardware owner you can get the Tulo VCV Modules for free until the end of 2022.",
        "Please enter your VCV Account email address below.",
        "No other personal data will be collected but we do collect information about your Tulo Modules.",
        "These requests are processed by hand and may take a couple of days to appear. Please have patience.",
        "Contact " + support + " if you have any issues or problems."
    };

    // The paragraphs are joined by newlines, so each one starts on its own line when laid out.
    informationText.append (paragraphs.joinIntoString ("\n"));
    failureText.append ("Sorry, something went wrong. Please try again later or contact " + support + " for help.");
}

VCVView::~VCVView()
{
    // The result callback captures this, so it is cut off before the view goes away.
    resultSubscription.unsubscribe();
}

void VCVView::setActions (Actions* actionsToUse)
{
    // actionsToUse must not be null: the subscription below dereferences it.
    actions = actionsToUse;

    promptLabel.setText ("Enter your VCV Account Email", juce::dontSendNotification);
    promptLabel.setJustificationType (juce::Justification::horizontallyCentred);
    sendButton.setButtonText ("Get VCV Modules");
    sendButton.onClick = [this] { getModulesClicked(); };
    closeButton.onClick = [this] { closeClicked(); };
    sendButton.setEnabled (false);
    entryBox.onTextChanged = [this] (const juce::String& text) { emailChanged (text); };

    resultSubscription = actions->appModel.getVcvResultObservable().subscribe ([this] (bool succeeded) { requestResult (succeeded); });

    // Colour and font are applied to the text already appended in the constructor; until this
    // runs, the texts keep AttributedString's defaults.
    giveTextItsLook (failureText);
    giveTextItsLook (informationText);
}

void VCVView::giveTextItsLook (juce::AttributedString& text)
{
    text.setColour (juce::Colours::white);
    text.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 16.0f, juce::Font::plain).withPointHeight (16.0f));
    text.setLineSpacing (1.2f);
    text.setJustification (juce::Justification::horizontallyCentred);
    text.setWordWrap (juce::AttributedString::byWord);
    text.setReadingDirection (juce::AttributedString::natural);
}

void VCVView::emailChanged (const juce::String& text)
{
    sendButton.setEnabled (text.contains ("@") && text.contains ("."));
}

void VCVView::getModulesClicked()
{
    if (actions != nullptr)
        actions->requestVcvModules (entryBox.getText());
}

void VCVView::closeClicked()
{
    if (actions == nullptr)
        return;

    actions->tyCmd.startDeviceMonitor();
    actions->setView (ViewId::modules);
}

void VCVView::requestResult (bool succeeded)
{
    if (succeeded)
    {
        // A success leaves the form the same way the close cross does.
        closeClicked();
        return;
    }

    // Nothing here resets the flag, so the failure text stays for the rest of the run. The repaint
    // is needed because paint picks the text from this flag.
    requestFailed = true;
    repaint();
}

void VCVView::paint (juce::Graphics& g)
{
    // TextLayout draws every line, also those below the box.
    getShownText().draw (g, getTextBox().toFloat());
}

void VCVView::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    entryBox.setVisible (true);
    sendButton.setVisible (true);
    promptLabel.setVisible (true);

    // For an 800×600 view: the entry box at (165, 310), the prompt at y 265, the send button at
    // (300, 370) and the close cross at (772, 8).
    const int entryX = (int) ((w - 470) * 0.5);
    const int entryY = (int) ((h + 20) * 0.5);

    entryBox.setBounds (entryX, entryY, 470, 50);
    promptLabel.setBounds (entryX, (int) ((h - 70) * 0.5), 470, 50);
    sendButton.setBounds ((w - 200) / 2, entryY + 60, 200, 32);
    closeButton.setBounds (w - 28, 8, 16, 16);
}

} // namespace tulo
