/*
 * Fills two combo boxes from the type names and version numbers, giving each item an id one above
 * its index, and reads them back into a FirmwareSpec. setModule preselects the module's drum type
 * the first time a type code resolves. It maps the code through a fixed code list that is in the
 * same order as the type names.
 */
#include "ui/FirmwareSelectorPanel.h"

#include "connection/HardwareModule.h"

namespace tulo
{

FirmwareSelectorPanel::FirmwareSelectorPanel()
{
    for (size_t i = 0; i < typeNames.size(); ++i)
        typeCombo.addItem (typeNames[i], (int) i + 1);

    for (size_t i = 0; i < versions.size(); ++i)
        versionCombo.addItem (juce::String (versions[i]), (int) i + 1);

    // Index 3 of the versions list is 7, the starting version.
    typeCombo.setSelectedItemIndex (0, juce::sendNotificationAsync);
    versionCombo.setSelectedItemIndex (3, juce::sendNotificationAsync);

    addAndMakeVisible (zedaLabel);
    addAndMakeVisible (versionLabel);
    addAndMakeVisible (typeCombo);
    addAndMakeVisible (versionCombo);
}

void FirmwareSelectorPanel::setModule (const HardwareModule& module)
{
    // Once a type has been taken from a module, later refreshes leave the user's choice alone.
    if (typeSelected)
        return;

    juce::String code;

    try
    {
        code = TuloModel::typeCodeFor (module.getType());
    }
    catch (const std::runtime_error&)
    {
        return; // no known type yet: try again on the next refresh
    }

    if (code.isEmpty())
        return;

    // This is set before the code is looked up, so a code missing from the list still ends the
    // automatic selection.
    typeSelected = true;

    const juce::StringArray codes { "bd", "sn", "hh", "cp", "tz" };
    const int index = codes.indexOf (code, true);

    if (index >= 0)
        typeCombo.setSelectedId (index + 1, juce::dontSendNotification);
}

FirmwareSpec FirmwareSelectorPanel::getSelection() const
{
    // Clamps a combo id to 1..size and maps it back to its zero-based entry, so an empty selection
    // (id 0) yields the first entry, for example Kick and version 3.
    const auto entry = [] (const auto& list, int id) { return list[(size_t) juce::jlimit (1, (int) list.size(), id) - 1]; };
    return { entry (typeNames, typeCombo.getSelectedId()), entry (versions, versionCombo.getSelectedId()) };
}

void FirmwareSelectorPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Two 66-pixel columns with an 8-pixel gap make a 140-pixel block centred across the width.
    // The two 28-pixel rows and the 10-pixel gap between them shrink in turn when the panel is
    // shorter than 66.
    const int x0 = (w - 140) / 2;
    const int r1 = juce::jmin (h, 28);
    const int g = juce::jmin (h - r1, 10);
    const int r2 = juce::jmin (h - r1 - g, 28);

    zedaLabel.setBounds (x0, 0, 66, r1);
    versionLabel.setBounds (x0, r1 + g, 66, r2);
    typeCombo.setBounds (x0 + 74, 0, 66, r1);
    versionCombo.setBounds (x0 + 74, r1 + g, 66, r2);
}

} // namespace tulo
