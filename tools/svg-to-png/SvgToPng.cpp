// Renders an SVG file into a PNG of a given pixel size, the drawing scaled to fit and centred:
// the program's PNG images are made from their SVG sources at build time.
//
//   svg-to-png INPUT.svg OUTPUT.png WIDTH HEIGHT
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::cerr << "usage: svg-to-png INPUT.svg OUTPUT.png WIDTH HEIGHT\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    const juce::File input (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const int width = juce::String (argv[3]).getIntValue();
    const int height = juce::String (argv[4]).getIntValue();

    auto drawable = juce::Drawable::createFromSVGFile (input);

    if (drawable == nullptr || width <= 0 || height <= 0)
    {
        std::cerr << "svg-to-png: cannot read " << input.getFullPathName() << "\n";
        return 1;
    }

    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        drawable->drawWithin (g, juce::Rectangle<float> ((float) width, (float) height),
                              juce::RectanglePlacement::centred, 1.0f);
    }

    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "svg-to-png: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
