#pragma once

#include "ModuleFirmware.h"
#include "SimOptions.h"

#include <string>

// The board's entry in the rack, <tag>.json, always replaced whole.
class BoardFile
{
public:
    BoardFile (std::string rackDir, const SimOptions& options);

    // serialPath empty: the board sits in its boot loader.
    bool write (const ModuleFirmware::Identity& module, const std::string& serialPath, std::string& error);
    void remove();

    // True when another live simulator already has this tag.
    bool isTakenByOther() const;

    std::string getPath() const { return rackDir + "/" + options.tag + ".json"; }
    std::string getFlashPath() const { return rackDir + "/" + options.tag + ".flash"; }

private:
    std::string rackDir;
    const SimOptions& options;
    bool written = false;
};
