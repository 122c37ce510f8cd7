#pragma once

namespace tulo
{

/** How a firmware upload ended, judged by the board tool's output. */
enum class FirmwareUploadResult : int
{
    success = 0,
    pressButtonManually = 1,  // the board did not reboot into its loader by itself
    uploadFailed = 2
};

} // namespace tulo
