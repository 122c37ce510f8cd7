/*
 * Shows one of three help pages over a card, with a title naming it, chosen by the page values
 * that card's stream publishes. The back button switches the actions to the modules view, and does
 * nothing until setActions has been called. The stream subscription is replaced on each
 * followSummaryView and dropped in the destructor, so no page callback reaches a destroyed view.
 */
#include "ui/HelpView.h"

#include "app/Actions.h"

#include <ImageData.h>

namespace tulo
{

HelpView::HelpView()
    : helpIcon (juce::Drawable::createFromImageData (ImageData::HelpIcon_png, ImageData::HelpIcon_pngSize))
{
    backButton.setImages (helpIcon.get());

    addAndMakeVisible (backButton);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (titlePanelLabel);
    addAndMakeVisible (mainHelp);
    // Only the main page shows at first; showPage switches which of the three is visible.
    addChildComponent (firmwareHelp);
    addChildComponent (optionsHelp);
    addAndMakeVisible (optionsLabel);
    addAndMakeVisible (firmwareLabel);

    // Clicks anywhere else reach the card underneath.
    setInterceptsMouseClicks (false, true);

    backButton.onClick = [this] { backClicked(); };
}

HelpView::~HelpView()
{
    // The stream can outlive this view, so ending the subscription here stops it calling showPage
    // on freed memory.
    pageSubscription.unsubscribe();
}

void HelpView::setActions (Actions* actionsToUse)
{
    actions = actionsToUse;
}

void HelpView::followSummaryView (const rx::observable<SummaryViewId>& pages)
{
    // One card at a time: the stream of an earlier visit may belong to a card that
    // outlives this view, and every visit replays the current page anyway.
    pageSubscription.unsubscribe();
    pageSubscription = pages.subscribe ([this] (SummaryViewId page) { showPage (page); });
}

void HelpView::showPage (SummaryViewId page)
{
    const char* title = nullptr;

    switch (page)
    {
        case SummaryViewId::main:     title = "Main"; break;
        case SummaryViewId::options:  title = "Options"; break;
        case SummaryViewId::firmware: title = "Firmware"; break;
        // Any other page value leaves the current page and title as they are.
        default:                      return;
    }

    mainHelp.setVisible (page == SummaryViewId::main);
    optionsHelp.setVisible (page == SummaryViewId::options);
    firmwareHelp.setVisible (page == SummaryViewId::firmware);
    titleLabel.setText (title, juce::dontSendNotification);
}

void HelpView::backClicked()
{
    if (actions != nullptr)
        actions->setView (ViewId::modules);
}

void HelpView::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    // These two lines lead to the options and firmware labels. The view draws them itself, so they
    // show under every page.
    g.fillRect (HelpPage::lineAt (optionsLine));
    g.fillRect (HelpPage::lineAt (firmwareLine));
}

void HelpView::resized()
{
    const int h = getHeight();

    // Each page covers the whole view, so the page's text boxes and lines are in this view's
    // coordinates.
    for (auto* page : std::initializer_list<juce::Component*> { &mainHelp, &firmwareHelp, &optionsHelp })
        page->setBounds (getLocalBounds());

    backButton.setBounds (10, h - 34, 24, 24);
    titleLabel.setBounds (12, 12, 200, 34);
    titlePanelLabel.setBounds (12, 44, 150, 34);
    optionsLabel.setBounds (252, 10, 80, 50);
    firmwareLabel.setBounds (580, 8, 80, 50);
}

} // namespace tulo
