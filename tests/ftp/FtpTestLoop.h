// Helpers for tests that drive the FTP client on the test's own thread:
// recording what the client reports and pointing it at the fake server. The
// loop, the scratch directory and the script vocabulary come from
// tests/support.
#pragma once

#include "FtpClient.h"
#include "FtpNames.h"
#include "Messages.h"
#include "TickCount.h"
#include "WSocketNames.h"
#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"
#include "support/RunLoop.h"
#include "support/ScratchDir.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ftploop {

using testfiles::ScratchDir;
using testloop::RunFor;
using testloop::RunUntil;

struct Done {
    TFtpRequest request;
    std::uint16_t error;
};

// What the client reports through its events.
struct Recorder {
    explicit Recorder(TCustomFtpCli& client) {
        client.OnDisplay = [this](TObject*, std::string& msg) { Traces.push_back(msg); };
        client.OnResponse = [this, &client](TObject*) {
            Responses.push_back(client.GetLastReply());
            StatesAtResponse.push_back(client.GetClientState());
        };
        client.OnStateChange = [this, &client](TObject*) { States.push_back(client.GetClientState()); };
        client.OnSessionConnected = [this](TObject*, std::uint16_t) { ++SessionsConnected; };
        client.OnSessionClosed = [this](TObject*, std::uint16_t) { ++SessionsClosed; };
        client.OnRequestDone = [this](TObject*, TFtpRequest rq, std::uint16_t error) {
            Dones.push_back({rq, error});
        };
    }

    // Runs the loop until the count of reported requests reaches count.
    bool WaitDones(std::size_t count, std::uint32_t timeoutMs = 15000) {
        return RunUntil([&] { return Dones.size() >= count; }, timeoutMs);
    }

    std::vector<std::string> Traces;
    std::vector<std::string> Responses;
    std::vector<TFtpClientState> StatesAtResponse;
    std::vector<TFtpClientState> States;
    std::vector<Done> Dones;
    int SessionsConnected = 0;
    int SessionsClosed = 0;
};

// Points the client at the server with the credentials LoginScript expects.
inline void Aim(TCustomFtpCli& client, const ftptest::FakeFtpServer& server) {
    client.HostName = server.Host();
    client.Port = std::to_string(server.Port());
    client.UserName = "user";
    client.PassWord = "secret";
}

} // namespace ftploop
