// Helpers for tests that drive the FTP client on the test's own thread:
// running the thread's loop until a condition holds, recording what the
// client reports, and the scripts most tests start with.
#pragma once

#include "FtpClient.h"
#include "FtpNames.h"
#include "Messages.h"
#include "TickCount.h"
#include "WSocketNames.h"
#include "support/FakeFtpServer.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ftploop {

// Runs the thread's loop until done() holds; false when the hang guard
// passes first. Sleeps in the kernel between messages.
inline bool RunUntil(const std::function<bool()>& done, std::uint32_t timeoutMs = 15000) {
    const std::uint32_t start = platform::GetTickCount();
    while (!done()) {
        const std::uint32_t spent = platform::GetTickCount() - start;
        if (spent >= timeoutMs)
            return false;
        platform::WaitMessage(timeoutMs - spent);
        platform::PumpMessages();
    }
    return true;
}

// Runs the loop for a while, for checks that something does NOT happen.
inline void RunFor(std::uint32_t ms) {
    RunUntil([] { return false; }, ms);
}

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

// A directory of its own under the system's temporary directory, removed
// with everything in it at the end, so that concurrent runs never meet.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cadensend_ftp_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::vector<ftptest::Step> Join(std::vector<std::vector<ftptest::Step>> parts) {
    std::vector<ftptest::Step> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Greeting, USER, PASS: the client logged in as "user" with "secret".
inline std::vector<ftptest::Step> LoginScript() {
    using namespace ftptest;
    return {Send("220 ready\r\n"), Expect("USER user"), Send("331 password please\r\n"),
            Expect("PASS secret"), Send("230 logged in\r\n")};
}

// Points the client at the server with the credentials LoginScript expects.
inline void Aim(TCustomFtpCli& client, const ftptest::FakeFtpServer& server) {
    client.HostName = "127.0.0.1";
    client.Port = std::to_string(server.Port());
    client.UserName = "user";
    client.PassWord = "secret";
}

} // namespace ftploop
