#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tulo
{

/** The five embedded weights of the program's typeface, shared through
    juce::SharedResourcePointer by the look-and-feel and the views that draw text.
    Each font keeps its typeface's default height: users size it themselves.
*/
class Fonts
{
public:
    Fonts();

    juce::Font regular;     // 400
    juce::Font light;       // 300
    juce::Font semiBold;    // 600
    juce::Font bold;        // 700
    juce::Font ultraLight;  // 200
};

} // namespace tulo
