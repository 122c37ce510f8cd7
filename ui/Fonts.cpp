/*
 * Builds each of the five fonts once, from font files compiled into the program, so text looks the
 * same whatever fonts the system has installed.
 */
#include "ui/Fonts.h"

#include <TypefaceData.h>

namespace tulo
{

// The typeface is created from the font file held in memory; size is that data's byte count.
static juce::Font embeddedFont (const char* data, int size)
{
    return juce::Font (juce::Typeface::createSystemTypefaceFor (data, (size_t) size));
}

Fonts::Fonts()
    : regular (embeddedFont (TypefaceData::InterRegular_otf, TypefaceData::InterRegular_otfSize)),
      light (embeddedFont (TypefaceData::InterLight_otf, TypefaceData::InterLight_otfSize)),
      semiBold (embeddedFont (TypefaceData::InterSemiBold_otf, TypefaceData::InterSemiBold_otfSize)),
      bold (embeddedFont (TypefaceData::InterBold_otf, TypefaceData::InterBold_otfSize)),
      ultraLight (embeddedFont (TypefaceData::InterExtraLight_otf, TypefaceData::InterExtraLight_otfSize))
{
}

} // namespace tulo
