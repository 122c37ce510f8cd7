#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace tulo
{

/** The known-devices file "devices.dat": one "serial:type" line per board, CR LF between
    lines. Reading it, writing a table as its text, and merging a table into it with what other
    instances wrote since.
*/
class DevicesFile
{
public:
    /** Board serial to drum type name, in the serial's text order (the file's line order). */
    using Devices = std::map<juce::String, juce::String>;

    /** Reads the text of a devices file: LF, CR LF or CR between lines; "serial:type" lines.
        One pass over the bytes, decoded with the checked decoder.
    */
    static Devices parse (const char* bytes, size_t size);
    static Devices parse (const juce::String& text);

    /** The table of a devices file; fails, saying why, when it cannot be read whole, or
        when a symbolic link stands at its path (it is not followed).
    */
    static juce::Result read (const juce::File& file, Devices& devices);

    /** Writes the file's entries and the table's together, as another instance may have added
        some since this one read the file. Under an advisory lock on the folder's lock file the
        file is read again; its lines stay as they are, other versions' entries and lines that
        are no entry included, except entries without a type. A serial keeps the type it has
        there; the table's other entries with a drum type name and a serial that canStore are
        added after them, so that merging the same table again changes nothing. The table
        takes the file's entries. Fails, saying why, when the file could not be read or
        written whole, or when a symbolic link stands at its path, dangling or not (it is
        neither followed nor replaced); it is then left as it was. The file keeps its group
        where the writer may give it; groupNotice, when given, tells why it did not.
    */
    static juce::Result merge (const juce::File& file, Devices& devices, juce::String* groupNotice = nullptr);

    /** Whether the serial can stand in an entry and be read back as itself. An empty one names
        no board; one that holds a ":" or a line end would be read back as no entry, or as
        another board's, and added again at every rewrite; one that holds any other control
        (C0, DEL, C1) would act on a terminal that shows the file. Such a board is not
        remembered.
    */
    static bool canStore (const juce::String& serial);

    /** The file text of a table: "serial:type" lines joined by CR LF, none after the last. */
    static juce::String format (const Devices& devices);
};

} // namespace tulo
