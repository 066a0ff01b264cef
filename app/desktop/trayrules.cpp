/*
 * Holds the tray's decisions as plain functions of their arguments, without Qt or stored state.
 */
#include "trayrules.h"

// The order of the tests is the ranking: a new run after a failed one shows Transferring until it
// ends.
TTrayState TrayStateOf(bool transferring, bool scheduled, bool lastRunFailed) {
    if (transferring)
        return TTrayState::Transferring;
    if (lastRunFailed)
        return TTrayState::LastRunFailed;
    return scheduled ? TTrayState::Scheduled : TTrayState::Idle;
}

std::string TrayStateText(TTrayState state) {
    switch (state) {
    case TTrayState::Idle:
        return "idle";
    case TTrayState::Scheduled:
        return "scheduled";
    case TTrayState::Transferring:
        return "transferring";
    case TTrayState::LastRunFailed:
        return "the last run failed";
    }
    return "idle";
}

bool HideToTrayOnClose(bool keepInTray, bool trayShown) {
    return keepInTray && trayShown;
}
