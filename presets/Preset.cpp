#include "presets/Preset.h"

#include "presets/DefinitionFiles.h"

#include <locale>
#include <sstream>

namespace tulo
{

Preset parsePresetFile (const juce::File& file)
{
    enum class Expecting { version, model, parameters };

    Preset preset;
    auto expecting = Expecting::version;

    for (const auto& raw : readTextLines (file))
    {
        // Only a truly empty line is skipped: a lone CR counts, and is empty once cleaned.
        if (raw.empty())
            continue;

        const auto line = removeBlanks (raw);

        switch (expecting)
        {
            case Expecting::version:
                preset.version = leadingInteger (line, "Version line of " + file.getFullPathName());
                expecting = Expecting::model;
                break;

            case Expecting::model:
                preset.model = juce::String::fromUTF8 (line.data(), static_cast<int> (line.size()));
                expecting = Expecting::parameters;
                break;

            case Expecting::parameters:
            {
                std::istringstream in (line);
                in.imbue (std::locale::classic());

                int index = 0;
                char separator = 0;
                float value = 0.0f;

                if (in >> index >> separator >> value && separator == '=')
                    preset.values.push_back (value);

                break;
            }
        }
    }

    return preset;
}

} // namespace tulo
