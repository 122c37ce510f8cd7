#include "app/TuloZedaKestrinApplication.h"
#include "ui/MainComponent.h"

#include <iostream>

const juce::String TuloZedaKestrinApplication::getApplicationName()    { return "Tulo Raza Kestrin"; }
const juce::String TuloZedaKestrinApplication::getApplicationVersion() { return "0.0.7"; }
bool TuloZedaKestrinApplication::moreThanOneInstanceAllowed()          { return true; }

void TuloZedaKestrinApplication::initialise (const juce::String&)
{
    logger->logger->logMessage ("--- Initialise ---");

    // Before anything that a quit must end: a signal during start-up is handled once the loop runs.
    quitSignals = std::make_unique<tulo::QuitSignals> ([this] { systemRequestedQuit(); });

    // Before JUCE opens the display itself: it would crash without one.
    display = std::make_unique<tulo::X11Display>();

    if (! display->isOpen())
    {
        const auto problem = "cannot open the X display \"" + tulo::X11Display::getName() + "\": set DISPLAY";
        std::cerr << getApplicationName() << ": " << problem << std::endl;
        logger->logger->logMessage ("TuloZedaKestrinApplication::" + problem);
        setApplicationReturnValue (1);
        quit();
        return;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel.get());
    mainWindow = std::make_unique<MainWindow> (getApplicationName(), *display);
}

void TuloZedaKestrinApplication::shutdown()
{
    logger->logger->logMessage ("--- Shutdown ---");
    mainWindow = nullptr;
    display = nullptr;

    // Last: a second signal while the window's content ends its threads only asks again.
    quitSignals = nullptr;
}

void TuloZedaKestrinApplication::systemRequestedQuit()
{
    quit();
}

void TuloZedaKestrinApplication::anotherInstanceStarted (const juce::String&)
{
}

void TuloZedaKestrinApplication::unhandledException (const std::exception* e, const juce::String& sourceFilename, int lineNumber)
{
    logger->logger->logMessage ("TuloZedaKestrinApplication::Unhandled exception: "
                                + juce::String (e != nullptr ? e->what() : "unknown")
                                + " (" + juce::File (sourceFilename).getFileName() + ":" + juce::String (lineNumber) + ")");
}

TuloZedaKestrinApplication::MainWindow::MainWindow (const juce::String& name, tulo::X11Display& displayToUse)
    : DocumentWindow (name,
                      juce::Desktop::getInstance().getDefaultLookAndFeel()
                          .findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons),
      display (displayToUse)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);

    // Not resizable: JUCE itself does not keep that told to the window manager.
    display.holdWindowAtItsSize (*this);
}

void TuloZedaKestrinApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
