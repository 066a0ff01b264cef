// The tray icon of each state: the program's sheet with its arrow, and a
// badge that tells the state apart without colour alone.
#pragma once

#include "trayrules.h"

#include <QIcon>

QIcon TrayIcon(TTrayState state);
