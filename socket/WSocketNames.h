// Names of the socket's states, for traces and test failure messages
// ("wsConnected", not "4").
#pragma once

#include "WSocket.h"

#include <ostream>

const char* SocketStateName(TSocketState state);
std::ostream& operator<<(std::ostream& out, TSocketState state);
