#include "SimOptions.h"
#include "Simulator.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    // Started with a standard stream closed, the pseudo-terminal would take its number and the
    // record of received lines would go down the line.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl (fd, F_GETFD) == -1)
            open ("/dev/null", O_RDWR);

    SimOptions options;
    std::string error;

    if (! options.parse (argc, argv, error))
    {
        std::cerr << "module-sim: " << error << "\n";
        return 2;
    }

    if (options.wantsHelp)
    {
        std::cout << SimOptions::helpText();
        return 0;
    }

    const char* rack = std::getenv ("RACK_DIR");

    if (rack == nullptr || *rack == '\0')
    {
        std::cerr << "module-sim: RACK_DIR is not set (the folder that holds the simulated boards)\n";
        return 2;
    }

    std::error_code failed;
    std::filesystem::create_directories (rack, failed);

    if (failed)
    {
        std::cerr << "module-sim: cannot make the rack folder " << rack << ": " << failed.message() << "\n";
        return 1;
    }

    Simulator simulator (options, rack);
    return simulator.run();
}
