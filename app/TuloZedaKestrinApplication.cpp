#include "app/TuloZedaKestrinApplication.h"
#include "ui/MainComponent.h"

namespace
{
void holdNativeWindowAtItsSize (juce::Component& window);
}

const juce::String TuloZedaKestrinApplication::getApplicationName()    { return "Tulo Raza Kestrin"; }
const juce::String TuloZedaKestrinApplication::getApplicationVersion() { return "0.0.7"; }
bool TuloZedaKestrinApplication::moreThanOneInstanceAllowed()          { return true; }

void TuloZedaKestrinApplication::initialise (const juce::String&)
{
    logger->logger->logMessage ("--- Initialise ---");
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel.get());
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void TuloZedaKestrinApplication::shutdown()
{
    logger->logger->logMessage ("--- Shutdown ---");
    mainWindow = nullptr;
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

TuloZedaKestrinApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name,
                      juce::Desktop::getInstance().getDefaultLookAndFeel()
                          .findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void TuloZedaKestrinApplication::MainWindow::paint (juce::Graphics& g)
{
    DocumentWindow::paint (g);

    // JUCE places the native window once more at its first paint, and each placing replaces
    // the window manager's size hints; hold the size once that has happened.
    if (! sizeHeld)
    {
        sizeHeld = true;

        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainWindow> (this)]
        {
            if (safe != nullptr)
            {
                safe->toFront (false); // also syncs JUCE's X connection, so our hints land last
                holdNativeWindowAtItsSize (*safe);
            }
        });
    }
}

void TuloZedaKestrinApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

#if JUCE_LINUX
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

namespace
{
// JUCE 7.0.5 on X11 writes the fixed-size hints of a window that is not resizable and then,
// in the same move, replaces them with position hints only, so a window manager would let
// the user resize the window after all. Write the window's size limits once it is placed.
void holdNativeWindowAtItsSize (juce::Component& window)
{
   #if JUCE_LINUX
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return;

    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    if (XSizeHints* hints = XAllocSizeHints())
    {
        const auto bounds = peer->getBounds() * peer->getPlatformScaleFactor();
        hints->flags = PMinSize | PMaxSize | USPosition | USSize;
        hints->x = bounds.getX();
        hints->y = bounds.getY();
        hints->width = hints->min_width = hints->max_width = bounds.getWidth();
        hints->height = hints->min_height = hints->max_height = bounds.getHeight();

        XSetWMNormalHints (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), hints);
        XFree (hints);
    }

    XCloseDisplay (display);
   #else
    juce::ignoreUnused (window);
   #endif
}
} // namespace
