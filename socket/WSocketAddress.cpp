// Where a socket connects or listens: the Addr, Port and Proto properties, the
// conversions behind them, the asynchronous host look-ups and the queries of
// local and peer addresses.
#include "WSocket.h"

#include "AsyncResolver.h"
#include "NameServices.h"
#include "SocketApi.h"
#include "WinsockErrors.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>

using namespace platform;
using platform::TInetAddress;

namespace {

// Blanks and control characters, as a trim of the text properties removes them.
std::string Trim(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    // The cast matters where char is signed: bytes from 128 up would otherwise compare as negative
    // and be cut off like control characters.
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return text.substr(first, last - first);
}

bool StartsWithDigit(const std::string& text) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

// Names longer than the fixed buffers the look-ups copy them into are refused.
constexpr std::size_t kMaxHostName = 255;
constexpr std::size_t kMaxServiceName = 31;

} // namespace

// Reads as far as the digits go and reports no error: " 80x" gives 80, and a text without leading
// digits gives 0.
std::int32_t ParseDecimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Unsigned, so a long run of digits wraps instead of overflowing with undefined behaviour:
    // 4294967297 gives 1.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    return static_cast<std::int32_t>(value);
}

std::uint32_t HostToAddr(const std::string& host) {
    const std::string name = Trim(host);
    StartWinsockIfNeeded();
    const std::uint32_t address = platform::inet_addr(name);
    if (address != INADDR_NONE)
        return address;
    // INADDR_NONE has the same bits as the broadcast address, so this one valid address looks like
    // a failed parse and is recognised by its text.
    if (name == "255.255.255.255")
        return INADDR_BROADCAST;
    std::uint32_t found = 0;
    if (name.size() > kMaxHostName || !platform::gethostbyname(name, found))
        throw ESocketException("SetAddr: Cannot convert host address '" + host + "'");
    return found;
}

std::vector<TInetAddress> HostToAddresses(const std::string& host) {
    const std::string name = Trim(host);
    StartWinsockIfNeeded();
    TInetAddress numeric;
    if (ParseInetAddress(name, numeric))
        return {numeric};
    if (name == "255.255.255.255") {
        const std::uint32_t all = INADDR_BROADCAST;
        numeric.family = AF_INET;
        std::memcpy(numeric.bytes, &all, 4);
        return {numeric};
    }
    std::vector<TInetAddress> found;
    if (name.size() > kMaxHostName || !platform::getaddrinfo_all(name, found) || found.empty())
        throw ESocketException("SetAddr: Cannot convert host address '" + host + "'");
    return found;
}

void TCustomWSocket::SetAddr(const std::string& value) {
    if (AddrValid && value == AddrText)
        return;
    AddrText = Trim(value);
    if (AddrText.empty()) {
        AddrValid = false;
    } else if (State == wsClosed) {
        AddrConverted = false;
        AddrValid = true;
    } else {
        RaiseSocketException("Cannot change Addr if not closed");
    }
}

void TCustomWSocket::SetPort(const std::string& value) {
    if (PortValid && value == PortText)
        return;
    PortText = value;
    if (State != wsClosed) {
        RaiseSocketException("Cannot change Port if not closed");
        return;
    }
    const std::string trimmed = Trim(value);
    if (trimmed.empty()) {
        PortValid = false;
        return;
    }
    PortValid = true;
    if (StartsWithDigit(trimmed)) {
        // htons stores the port in network order. The mask keeps the low 16 bits, so 8080 stays
        // 8080 and 65616 becomes 80.
        SockAddr.sin_port = htons(static_cast<std::uint16_t>(ParseDecimal(trimmed) & 0xFFFF));
    } else {
        StartWinsockIfNeeded();
        std::uint16_t port = 0;
        // The length test comes first, so an overlong name never reaches the look-up; ProtoText
        // selects the protocol whose service entry counts.
        if (trimmed.size() > kMaxServiceName || !platform::getservbyname(trimmed, ProtoText, port)) {
            // An overlong name skipped the look-up, so that call left no error code behind and one
            // is set here for the report.
            if (trimmed.size() > kMaxServiceName)
                WSASetLastError(WSANO_DATA);
            // Cleared before the report, so the port is not left marked valid if the report
            // throws.
            PortValid = false;
            ReportWinsockError("SetPort: Cannot convert port '" + value + "'");
            return;
        }
        // Stored without htons: the look-up delivers network order, as the ntohs below expects.
        SockAddr.sin_port = port;
    }
    PortNumber = ntohs(SockAddr.sin_port);
}

void TCustomWSocket::SetProto(const std::string& value) {
    if (ProtoValid && value == ProtoText)
        return;
    ProtoText = value;
    if (State != wsClosed) {
        RaiseSocketException("Cannot change Proto if not closed");
        return;
    }
    const std::string trimmed = Trim(value);
    if (trimmed.empty()) {
        ProtoValid = false;
        return;
    }
    if (trimmed == "not found")
        return;
    ProtoValid = true;
    if (StartsWithDigit(trimmed)) {
        ProtoNumber = ParseDecimal(trimmed);
    } else {
        StartWinsockIfNeeded();
        int number = 0;
        if (trimmed.size() > kMaxServiceName || !platform::getprotobyname(trimmed, number)) {
            if (trimmed.size() > kMaxServiceName)
                WSASetLastError(WSANO_DATA);
            ProtoValid = false;
            ReportWinsockError("SetProto: Cannot convert protocol '" + value + "'");
            return;
        }
        ProtoNumber = number;
    }
    // Protocol 17 is UDP and gives a datagram socket; 6, TCP, and any other number give a stream
    // socket.
    SocketType = ProtoNumber == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
}

void TCustomWSocket::LookupHost(const std::string& hostName) {
    if (hostName.empty()) {
        RaiseSocketException("DNS lookup: invalid host name.");
        FireDnsLookupDone(WSAEINVAL);
        return;
    }
    if (DnsTask != 0) {
        WSACancelAsyncRequest(DnsTask);
        DnsTask = 0;
    }
    DnsResult.clear();
    DnsResultList.clear();
    const std::uint32_t address = platform::inet_addr(hostName);
    if (address != INADDR_NONE) {
        DnsResult = platform::inet_ntoa(address);
        FireDnsLookupDone(0);
        return;
    }
    TInetAddress v6;
    if (hostName.find(':') != std::string::npos && ParseInetAddress(hostName, v6)) {
        DnsResult = InetAddressText(v6);
        FireDnsLookupDone(0);
        return;
    }
    StartLookup(hostName, false);
}

void TCustomWSocket::LookupAddress(const std::string& dottedAddress) {
    if (dottedAddress.empty()) {
        RaiseSocketException("DNS lookup: invalid host name.");
        FireDnsLookupDone(WSAEINVAL);
        return;
    }
    if (DnsTask != 0) {
        WSACancelAsyncRequest(DnsTask);
        DnsTask = 0;
    }
    DnsResult.clear();
    DnsResultList.clear();
    StartLookup(dottedAddress, true);
}

void TCustomWSocket::StartLookup(const std::string& name, bool reverse) {
    if (reverse) {
        const std::uint32_t address = platform::inet_addr(name);
        DnsTask =
            WSAAsyncGetHostByAddr(WindowHandle, WM_REVERSE_DNS_DONE, reinterpret_cast<const char*>(&address),
                                  4, PF_INET, HostEntryBuffer, sizeof HostEntryBuffer);
    } else if (name.size() > kMaxHostName) {
        WSASetLastError(WSAEINVAL);
        DnsTask = 0;
    } else {
        DnsTask = WSAAsyncGetAddrInfo(WindowHandle, WM_DNS_LOOKUP_DONE, name, HostEntryBuffer,
                                      sizeof HostEntryBuffer);
    }
    if (DnsTask == 0)
        RaiseSocketExceptionFmt("%s: can't start DNS lookup, error #%d", name.c_str(), WSAGetLastError());
}

void TCustomWSocket::CancelLookup() {
    if (DnsTask == 0)
        return;
    if (WSACancelAsyncRequest(DnsTask) != 0) {
        DnsTask = 0;
        ReportWinsockError("WSACancelAsyncRequest");
        return;
    }
    // Cleared before the event, so a handler that starts a new look-up does not have its number
    // overwritten.
    DnsTask = 0;
    if (!BeingDestroyed())
        FireDnsLookupDone(WSAEINTR);
}

void TCustomWSocket::WMDnsLookupDone(TSocketMessage& message) {
    if (DnsTask == 0 || message.WParam != DnsTask)
        return;
    DnsTask = 0;
    const WORD error = HighWord(message.LParam);
    if (error == 0) {
        for (const TInetAddress& address : ReadAddressList(HostEntryBuffer, sizeof HostEntryBuffer))
            DnsResultList.push_back(InetAddressText(address));
        if (!DnsResultList.empty())
            DnsResult = DnsResultList.front();
    }
    FireDnsLookupDone(error);
}

void TCustomWSocket::WMReverseDnsDone(TSocketMessage& message) {
    if (DnsTask == 0 || message.WParam != DnsTask)
        return;
    DnsTask = 0;
    const WORD error = HighWord(message.LParam);
    if (error == 0) {
        const auto* entry = reinterpret_cast<const hostent*>(HostEntryBuffer);
        // Building a std::string from a null pointer is undefined, so a missing name becomes empty
        // text; the list then still holds one entry.
        DnsResult = entry->h_name != nullptr ? entry->h_name : "";
        DnsResultList.assign(1, DnsResult);
    }
    FireDnsLookupDone(error);
}

std::string TCustomWSocket::GetPeerName() {
    std::string result = "error";
    if (State == wsConnected) {
        sockaddr_storage peer{};
        int length = sizeof peer;
        if (platform::getpeername_any(SocketHandle, &peer, &length) != 0)
            ReportWinsockError("GetPeerName");
        else
            result = InetAddressText(InetAddressOf(peer));
    }
    return result;
}

int TCustomWSocket::GetPeerSockAddrAny(sockaddr_storage& address, int& length) {
    if (State != wsConnected)
        return -1;
    int given = length;
    return platform::getpeername_any(SocketHandle, &address, &given);
}

int TCustomWSocket::GetSockNameAny(sockaddr_storage& address, int& length) {
    return platform::getsockname_any(SocketHandle, &address, &length);
}

int TCustomWSocket::GetPeerSockAddr(sockaddr_in& address, int& length) {
    if (State != wsConnected)
        return -1;
    int given = length;
    return platform::getpeername(SocketHandle, &address, &given);
}

std::string TCustomWSocket::GetLocalPort() {
    if (State != wsBound && State != wsConnected && State != wsListening)
        return "error";
    sockaddr_storage local{};
    int length = sizeof local;
    if (platform::getsockname_any(SocketHandle, &local, &length) != 0)
        return "error";
    return std::to_string(PortOf(local));
}

// Checks no state and passes the caller's length on directly, so any change made to it reaches the
// caller, unlike in GetPeerSockAddr.
int TCustomWSocket::GetSockName(sockaddr_in& address, int& length) {
    return platform::getsockname(SocketHandle, &address, &length);
}
