// One notification of a socket that names its sender and an error number.
// Assigning a handler is the only way to set one, so the socket learns of it
// and hands over a notification that came while none was set.
#pragma once

#include "Component.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class TCustomWSocket;

// The notifications a socket keeps when they find no handler.
enum TSocketEventKind : std::uint8_t {
    seSessionConnected,
    seDataAvailable,
    seDataSent,
    seSessionAvailable,
    seSessionClosed,
    seDnsLookupDone,
    seEventKinds
};

class TSocketEvent {
public:
    using THandler = std::function<void(TObject* Sender, std::uint16_t Error)>;

    TSocketEvent(TCustomWSocket& owner, TSocketEventKind kind) : owner_(owner), kind_(kind) {}
    TSocketEvent(const TSocketEvent&) = delete;

    TSocketEvent& operator=(const TSocketEvent& other) { return *this = other.handler_; }
    TSocketEvent& operator=(THandler handler);

    explicit operator bool() const { return static_cast<bool>(handler_); }
    void operator()(TObject* sender, std::uint16_t error) const { handler_(sender, error); }
    const THandler& Handler() const { return handler_; }

private:
    TCustomWSocket& owner_;
    TSocketEventKind kind_;
    THandler handler_;
};
