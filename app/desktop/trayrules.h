// What the tray icon shows, and when closing the main window only hides it.
#pragma once

#include <string>

enum class TTrayState { Idle, Scheduled, Transferring, LastRunFailed };

// A transfer outranks a failure, and a failure the waiting schedule.
TTrayState TrayStateOf(bool transferring, bool scheduled, bool lastRunFailed);

// "idle", "scheduled", "transferring", "the last run failed".
std::string TrayStateText(TTrayState state);

// The user's choice and an icon to come back by keep the program running
// without its window.
bool HideToTrayOnClose(bool keepInTray, bool trayShown);
