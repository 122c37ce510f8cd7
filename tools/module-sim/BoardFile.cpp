/*
 * Publishes the simulated board as a JSON file in the rack folder and takes it away again. write
 * builds the whole document from the options and the module's identity, writes it under a hidden
 * temporary name and renames it over <tag>.json, so a reader sees either the old file or the new
 * one, never half of one. remove deletes the file only if this object wrote it. isTakenByOther
 * reads the pid recorded in an existing file and asks the kernel whether that process still lives.
 */
#include "BoardFile.h"

#include "JsonText.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

BoardFile::BoardFile (std::string dir, const SimOptions& opts)
    : rackDir (std::move (dir)), options (opts)
{
}

bool BoardFile::isTakenByOther() const
{
    std::ifstream in (getPath());

    // A missing or unreadable file counts as a free tag.
    if (! in)
        return false;

    std::stringstream text;
    text << in.rdbuf();

    int pid = 0;
    // kill with signal 0 only checks that the process exists; EPERM means it exists but belongs to
    // someone else, so it still counts as alive. Our own pid means a file this process left, not a
    // rival.
    return JsonText::findInt (text.str(), "pid", pid) && pid > 0 && pid != getpid()
           && (kill (pid, 0) == 0 || errno == EPERM);
}

bool BoardFile::write (const ModuleFirmware::Identity& module, const std::string& serialPath, std::string& error)
{
    // An empty serial path switches both the description and the interface name to the boot
    // loader's.
    const bool loader = serialPath.empty();
    const auto q = JsonText::quote;

    std::ostringstream json;
    json << "{\n"
         << "  \"tag\": " << q (options.tag) << ",\n"
         << "  \"location\": " << q (options.location) << ",\n"
         << "  \"model\": " << q (options.model) << ",\n"
         << "  \"description\": " << q (loader ? "Teensy Bootloader" : "USB Serial") << ",\n"
         << "  \"serial\": " << q (options.serial) << ",\n"
         << "  \"capabilities\": [\"unique\", \"run\", \"rtc\", \"reboot\", \"serial\"],\n"
         << "  \"interfaces\": [[" << q (loader ? "HalfKay" : "Serial") << ", " << q (serialPath) << "]],\n"
         << "  \"module\": { \"type\": " << q (module.type) << ", \"firmware\": " << module.firmware
         << ", \"version\": " << module.version << ", \"sd\": " << (module.sd ? "true" : "false")
         << ", \"pid\": " << getpid() << " },\n"
         << "  \"upload\": " << q (options.upload) << "\n"
         << "}\n";

    // A temporary name that a board lister never takes for a board, then one rename.
    const auto temporary = rackDir + "/." + options.tag + ".json." + std::to_string (getpid()) + ".tmp";
    {
        std::ofstream out (temporary, std::ios::trunc);
        out << json.str();
        out.flush();

        if (! out)
        {
            error = "cannot write " + temporary;
            std::remove (temporary.c_str());
            return false;
        }
    }

    // rename replaces any existing <tag>.json in one step, so readers never meet a partial file
    // under the board's name.
    if (std::rename (temporary.c_str(), getPath().c_str()) != 0)
    {
        error = "cannot rename " + temporary + ": " + std::strerror (errno);
        std::remove (temporary.c_str());
        return false;
    }

    // remove relies on this flag, so a file written by another simulator with the same tag is left
    // alone.
    written = true;
    return true;
}

void BoardFile::remove()
{
    if (written)
        std::remove (getPath().c_str());

    written = false;
}
