#pragma once

// A network namespace of the test's own, with nothing in it but a loopback
// that is up: no route anywhere else, so a connect to any other address fails
// at once. The body runs on a thread of its own that has entered it (unshare
// moves only the calling thread), and so do the sockets it makes and the
// programs it starts; the namespace goes when the thread ends.

#include <functional>
#include <string>

// False, with *why, when this machine does not let the test make one.
bool RunInFreshNetns(const std::function<void()>& body, std::string* why);
