#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** The boards the stand-in lists, as the JSON objects of the real tool's verbose list:
    "tag", "location", "model", "description", "serial", "capabilities", "interfaces".
*/
class BoardListing
{
public:
    /** Every board file ("<tag>.json") of a rack folder, ordered by tag, stripped of the
        simulator's own keys. Files that are not (yet) whole JSON objects are skipped, and so
        are those whose simulator ("module": {"pid": ...}) no longer runs: the id names no
        running module simulator, or one that started after the file was written.
    */
    static juce::Array<juce::var> fromRack (const juce::File& rack);

    /** The Teensy boards on the USB bus as sysfs shows them under root ("/sys" normally):
        vendor 16c0, product 0483 (running, with its tty as the "Serial" interface) or 0478
        (the "HalfKay" boot loader). The tty is named in deviceFolder ("/dev" normally). A
        board has one serial, and so one tag, in both modes (see TeensyIdentity).
    */
    static juce::Array<juce::var> fromSysfs (const juce::File& root, const juce::File& deviceFolder);

    /** One board file of a rack, parsed; a void var when it cannot be read. */
    static juce::var readBoardFile (const juce::File& file);

    /** A board file is small: anything larger is no board. */
    static constexpr int maxBoardFileSize = 64 * 1024;

    /** Only the seven listed keys of a board file's object, in the listing's order. */
    static juce::var listedPart (const juce::var& board);

    /** Whether the board lists an interface of that name (any letter case); its path goes
        into path.
    */
    static bool findInterface (const juce::var& board, const juce::String& name, juce::String& path);

    static juce::String toJson (const juce::Array<juce::var>& boards);
};

} // namespace tulo
