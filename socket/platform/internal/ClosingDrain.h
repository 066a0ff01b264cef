// Connections that outlive their handle's close for a while. Internal.
//
// A stream closed while the peer may still send (a TLS server's session
// ticket after an upload) must not find those bytes arriving at a closed
// socket: the stack answers them with a reset and throws away whatever it
// has not yet sent. A descriptor handed over here has its sending side
// already shut; a thread of its own reads and drops what the peer still
// sends, and closes it once the peer has ended the connection, it has failed
// or its time is up. The thread runs only while it holds a descriptor.
#pragma once

namespace platform::detail {

// Takes the descriptor over. False when too many are held already: the
// caller then closes it itself.
bool DrainThenClose(int fd, int timeoutMs);

} // namespace platform::detail
