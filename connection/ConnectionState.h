#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** The connection state of a module, stored as an int in its state tree ("connectionState").
    The values 1 to 3 are never set: connected is 4, not 1.
*/
enum class ConnectionState : int
{
    connecting = 0, ///< connecting or disconnected; the default before the first connect
    connected = 4,  ///< the handshake completed
    timedOut = 5,   ///< no complete handshake within 4000 ms of a successful connect
    loaderMode = 6  ///< the board shows its "HalfKay" boot loader; no serial connection
};

} // namespace tulo

namespace juce
{
template <>
struct VariantConverter<tulo::ConnectionState>
{
    static tulo::ConnectionState fromVar (const var& v) { return static_cast<tulo::ConnectionState> ((int) v); }
    static var toVar (tulo::ConnectionState s) { return static_cast<int> (s); }
};
} // namespace juce
