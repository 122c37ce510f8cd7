#pragma once

#include "app/QuitSignals.h"
#include "app/X11Display.h"
#include "connection/LogHolder.h"
#include "ui/TuloLookAndFeel.h"
#include "ui/X11InputWaker.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The application object: holds the shared look-and-feel and logger for the whole run and
    owns the one main window. Quit signals end the run as closing the window does.
*/
class TuloZedaKestrinApplication : public juce::JUCEApplication
{
public:
    TuloZedaKestrinApplication() = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    /** An exception that left a message handler: logged, and the program runs on. */
    void unhandledException (const std::exception* e, const juce::String& sourceFilename, int lineNumber) override;

    /** The one main window: native title bar, fixed size, the content's 1120 x 340. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        /** The display is the program's own connection, which outlives the window. */
        MainWindow (const juce::String& name, tulo::X11Display& display);

        void closeButtonPressed() override;

    private:
        tulo::X11Display& display;
        tulo::X11InputWaker inputWaker { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    // Acquired in this order, released in the reverse: the log file is made after the
    // look-and-feel and outlives the window.
    juce::SharedResourcePointer<tulo::TuloLookAndFeel> lookAndFeel;
    juce::SharedResourcePointer<tulo::LogHolder> logger;
    std::unique_ptr<tulo::QuitSignals> quitSignals;
    std::unique_ptr<tulo::X11Display> display;
    std::unique_ptr<MainWindow> mainWindow;
};
