// Helpers for tests that drive sockets on the test's own thread: running the
// thread's loop until a condition holds, recording events as text, loopback
// connections between socket objects, and plain POSIX peers.
#pragma once

#include "Messages.h"
#include "SocketApi.h"
#include "TickCount.h"
#include "WSocket.h"
#include "WSocketNames.h"
#include "WinsockErrors.h"
#include "support/PlainSockets.h"
#include "support/RunLoop.h"

#include <arpa/inet.h>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace sockettest {

using plainsock::LoopbackAddress;
using plainsock::UniqueFd;
using testloop::RunFor;
using testloop::RunUntil;

inline std::string StateChange(TSocketState oldState, TSocketState newState) {
    return std::string("ChangeState ") + SocketStateName(oldState) + "->" + SocketStateName(newState);
}

// Events of one socket as text ("ChangeState wsConnecting->wsConnected",
// "SessionConnected 10061",
// "SessionClosed 0", "DataSent 0", ...), compared as a whole sequence.
// Declare the log before the sockets it watches: a socket's destructor may
// still fire OnChangeState into it.
class EventLog {
public:
    // Everything but OnDataAvailable and OnError, whose mere assignment
    // changes what the socket does.
    void Attach(TCustomWSocket& socket) {
        socket.OnChangeState = [this](TObject*, TSocketState o, TSocketState n) { Add(StateChange(o, n)); };
        socket.OnSessionConnected = [this](TObject*, std::uint16_t e) { Add("SessionConnected", e); };
        socket.OnSessionClosed = [this](TObject*, std::uint16_t e) { Add("SessionClosed", e); };
        socket.OnSessionAvailable = [this](TObject*, std::uint16_t e) { Add("SessionAvailable", e); };
        socket.OnDataSent = [this](TObject*, std::uint16_t e) { Add("DataSent", e); };
        socket.OnDnsLookupDone = [this](TObject*, std::uint16_t e) { Add("DnsLookupDone", e); };
        socket.OnLineTooLong = [this](TObject*) { Add("LineTooLong"); };
    }
    // Records "Error" for each report; the socket then raises nothing.
    void AttachErrors(TCustomWSocket& socket) {
        socket.OnError = [this](TObject*) { Add("Error"); };
    }

    void Add(const std::string& event) { Events.push_back(event); }
    void Add(const std::string& name, std::uint16_t error) { Add(name + " " + std::to_string(error)); }
    int Count(const std::string& event) const {
        int n = 0;
        for (const std::string& e : Events)
            n += e == event ? 1 : 0;
        return n;
    }
    bool Has(const std::string& event) const { return Count(event) > 0; }
    void Clear() { Events.clear(); }

    std::vector<std::string> Events;
};

// The text of the ESocketException the operation raises; empty when none.
inline std::string RaisedText(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const ESocketException& e) {
        return e.Message;
    }
    return {};
}

// A socket whose stack never takes a byte (every send would block), so that
// what Send queues can be looked at before anything leaves. Clearing Stalled
// lets the bytes go.
class StalledSender : public TWSocket {
public:
    using TWSocket::TWSocket;
    int SendRaw(const void* data, int length) override {
        if (Stalled) {
            platform::WSASetLastError(platform::WSAEWOULDBLOCK);
            return -1;
        }
        return TWSocket::SendRaw(data, length);
    }
    bool Stalled = true;
};

// Listens on the address with a stack-chosen port; the port, or 0 on failure.
inline std::uint16_t ListenOnLoopback(TCustomWSocket& listener, const std::string& addr = "127.0.0.1") {
    listener.SetAddr(addr);
    listener.SetPort("0");
    if (listener.Listen() != 0)
        return 0;
    sockaddr_storage local{};
    int length = sizeof local;
    if (listener.GetSockNameAny(local, length) != 0)
        return 0;
    return platform::PortOf(local);
}

inline void ConnectTo(TCustomWSocket& client, std::uint16_t port) {
    client.SetAddr("127.0.0.1");
    client.SetPort(std::to_string(port));
    client.Connect();
}

// Runs the loop until every socket is connected and has had its first
// OnDataSent (the stack's first FD_WRITE), so that nothing of the set-up is
// still on its way when the caller goes on. A socket's own OnDataSent handler,
// if any, is called as usual. A socket without an OnSessionConnected handler
// has its connect notification taken here too: it would otherwise keep it for
// the next handler the test sets.
inline bool RunUntilWritable(const std::vector<TCustomWSocket*>& sockets) {
    std::vector<TDataSent> saved;
    std::vector<TCustomWSocket*> connectTaken;
    int writable = 0;
    for (TCustomWSocket* socket : sockets) {
        if (!socket->OnSessionConnected) {
            socket->OnSessionConnected = [](TObject*, std::uint16_t) {};
            connectTaken.push_back(socket);
        }
        saved.push_back(socket->OnDataSent.Handler());
        TDataSent own = socket->OnDataSent.Handler();
        socket->OnDataSent = [&writable, own](TObject* sender, std::uint16_t error) {
            ++writable;
            if (own)
                own(sender, error);
        };
    }
    const bool ready = RunUntil([&] {
        for (TCustomWSocket* socket : sockets) {
            if (socket->GetState() != wsConnected)
                return false;
        }
        return writable >= static_cast<int>(sockets.size());
    });
    for (std::size_t i = 0; i < sockets.size(); ++i)
        sockets[i]->OnDataSent = saved[i];
    for (TCustomWSocket* socket : connectTaken)
        socket->OnSessionConnected = nullptr;
    return ready;
}

// Connects client to a fresh listener and takes the accepted end over into
// server, the way the FTP client takes its data connections. True when both
// ends are connected and writable.
inline bool ConnectPair(TCustomWSocket& listener, TCustomWSocket& client, TCustomWSocket& server) {
    const std::uint16_t port = ListenOnLoopback(listener);
    if (port == 0)
        return false;
    listener.OnSessionAvailable = [&listener, &server](TObject*, std::uint16_t) {
        server.Dup(listener.Accept());
    };
    ConnectTo(client, port);
    return RunUntilWritable({&client, &server});
}

// Bytes received through OnDataAvailable, appended to Text.
struct Collector {
    void Attach(TCustomWSocket& socket) {
        socket.OnDataAvailable = [this, &socket](TObject*, std::uint16_t) {
            char buffer[8192];
            const int got = socket.Receive(buffer, sizeof buffer);
            if (got > 0)
                Text.append(buffer, static_cast<std::size_t>(got));
        };
    }
    std::string Text;
};

inline std::uint16_t LocalPortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// A port on 127.0.0.1 that nobody listens on: bound once by a plain socket,
// then released.
inline std::uint16_t RefusedPort() {
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = LoopbackAddress(0);
    if (::bind(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 0;
    return LocalPortOf(probe.Get());
}

// A blocking POSIX listener on 127.0.0.1 with a stack-chosen port.
class PlainListener {
public:
    PlainListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const sockaddr_in address = LoopbackAddress(0);
        if (::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_.Get(), 8) == 0)
            port_ = LocalPortOf(fd_.Get());
    }
    std::uint16_t Port() const { return port_; }
    // The next peer, or an invalid descriptor after the time-out.
    UniqueFd Accept(int timeoutMs = 10000) {
        pollfd ready{fd_.Get(), POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) != 1)
            return UniqueFd();
        return UniqueFd(::accept(fd_.Get(), nullptr, nullptr));
    }

private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// Connects the socket object to a plain listener and returns the plain end,
// once the socket is connected and writable.
inline UniqueFd ConnectToPlainPeer(TCustomWSocket& client, PlainListener& listener) {
    ConnectTo(client, listener.Port());
    UniqueFd peer = listener.Accept();
    if (!RunUntilWritable({&client}))
        return UniqueFd();
    return peer;
}

// Writes all of the text to a plain blocking descriptor.
inline bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads from a plain descriptor until count bytes have come or the time-out
// passes; what came.
inline std::string ReadPlain(int fd, std::size_t count, int timeoutMs = 10000) {
    std::string text;
    const std::uint32_t start = platform::GetTickCount();
    while (text.size() < count) {
        const std::uint32_t elapsed = platform::GetTickCount() - start;
        if (elapsed >= static_cast<std::uint32_t>(timeoutMs))
            break;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(static_cast<std::uint32_t>(timeoutMs) - elapsed)) != 1)
            break;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace sockettest
