/*
 * Stores the handler first, then tells the owning socket unless it is empty.
 */
#include "SocketEvent.h"

#include "WSocket.h"

TSocketEvent& TSocketEvent::operator=(THandler handler) {
    handler_ = std::move(handler);
    if (handler_)
        owner_.HandlerSet(kind_);
    return *this;
}
