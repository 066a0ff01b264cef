// The thread's message loop that the client's sockets and window run on, for
// a program that drives it from a loop of its own.
#pragma once

#include "SocketMessages.h"
