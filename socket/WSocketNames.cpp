/*
 * Turns socket states into text; the stream operator prints whatever the name lookup returns.
 */
#include "WSocketNames.h"

const char* SocketStateName(TSocketState state) {
    switch (state) {
    case wsInvalidState:
        return "wsInvalidState";
    case wsOpened:
        return "wsOpened";
    case wsBound:
        return "wsBound";
    case wsConnecting:
        return "wsConnecting";
    case wsConnected:
        return "wsConnected";
    case wsAccepting:
        return "wsAccepting";
    case wsListening:
        return "wsListening";
    case wsClosed:
        return "wsClosed";
    }
    // A value outside the cases above still yields a printable string, so callers never get null.
    return "wsState?";
}

std::ostream& operator<<(std::ostream& out, TSocketState state) {
    return out << SocketStateName(state);
}
