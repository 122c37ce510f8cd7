// The VCV endpoint's reply: its HTTP status (the first two bytes) and its body, bounded as the
// request reads it, decoded with a check and judged as the program judges it.
#include "FuzzFolder.h"

#include "app/Actions.h"
#include "connection/TextDecoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tulo::fuzzFolder();

    if (size < 2)
        return 0;

    const int status = data[0] << 8 | data[1];
    const auto body = std::min (size - 2, tulo::BackgroundRequestPOST::defaultMaxResponseSize);
    const auto reply = tulo::TextDecoder::decode (data + 2, body);

    if (tulo::Actions::isVcvRequestAccepted (status, reply) && (status < 200 || status > 299))
        std::abort();

    tulo::Actions::describeVcvReply (status, reply);
    return 0;
}
