// What the layers above the socket use of the thread's loop: posted messages
// and their pump, hidden windows, timers (WM_TIMER) and the tick count. They
// reach the platform through this header only.
#pragma once

#include "platform/HiddenWindows.h"
#include "platform/Messages.h"
#include "platform/TickCount.h"
#include "platform/Timers.h"
