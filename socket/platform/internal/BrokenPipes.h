// SIGPIPE, which a write to a connection the peer has closed raises.
#pragma once

namespace platform::detail {

// Ignores SIGPIPE process-wide unless the program has a handler of its own.
// send takes MSG_NOSIGNAL, but sendfile has no such flag: without this a
// peer's reset in the middle of an upload would end the program.
void IgnoreBrokenPipes();

} // namespace platform::detail
