// The text of "devices.dat", the known boards, as the application model reads it.
#include "FuzzFolder.h"

#include "app/AppModel.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tulo::fuzzFolder();
    tulo::AppModel::parseDevices (reinterpret_cast<const char*> (data), size);
    return 0;
}
