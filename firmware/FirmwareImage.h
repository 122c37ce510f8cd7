#pragma once

#include <cstddef>

namespace tulo
{

/** One embedded firmware image: Intel HEX text, handed out byte for byte. */
struct FirmwareImage
{
    const char* data = nullptr;
    size_t size = 0;
};

} // namespace tulo
