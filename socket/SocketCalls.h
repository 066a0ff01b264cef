// What the layers above the socket use of the system's socket calls: closing
// or inspecting a handle the socket gave them, the Winsock error numbers, and
// addresses of either family. They reach the platform through this header only.
#pragma once

#include "platform/InetAddress.h"
#include "platform/SocketApi.h"
#include "platform/WinsockErrors.h"
