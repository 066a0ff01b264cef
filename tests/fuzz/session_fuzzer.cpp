// A whole session of the blocking client, the way the application runs it
// (Login, optionally ChangeDir, Fetch or Store, Logout), against a server
// that plays a byte script on the same thread, inside the client's waits.
//
// Input: byte 0 holds flags (bit 0: Store instead of Fetch; bit 1: ChangeDir
// first; bits 2-3: size of the file to upload, 0, 1, 2500 or 40000 bytes);
// the rest is the server's script, one action per opcode byte (% 12):
//   0 i    canned reply i            1 n ...  n % 48 raw control bytes
//   2      read a command line       3        connect to the latest PORT
//   4 n    send data (n, or (n-199) KiB from 200)
//   5      read data until the end   6 / 7    close / reset the data connection
//   8 / 9  close / reset control     10       wait until the client is quiet
//   11     read a command and give it the usual positive answer
// At the end of the script the server closes both connections.
//
// Invariants: no sanitizer report; every call returns; a call succeeds only
// after the positive final replies its request needs, in order, with the data
// connection closed (Logout: with the control connection closed); a fetched file holds exactly what one data
// connection carried; a stored file arrives whole on every data connection that the client ended cleanly; a
// failed fetch leaves the old local file as it was; no temporary file and no descriptor outlives the run.
#include "FtpClient.h"
#include "FuzzChecks.h"
#include "FuzzLoop.h"
#include "LoopbackPeer.h"
#include "ScriptedServer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

// How long the client must stay silent before a waiting action is dropped.
constexpr std::uint32_t kQuietMs = 20;
const char kOldContent[] = "what was there before\r\n";

int gListenFd = -1;
std::uint16_t gPort = 0;
std::filesystem::path gDirectory;
fuzz::ScriptedServer* gServer = nullptr;
int gDescriptorsAfterFirstRun = -1;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fuzz::Fault("cannot write " + path.string());
}

std::string UploadContent(std::uint8_t flags) {
    static const std::size_t kSizes[] = {0, 1, 2500, 40000};
    std::string bytes(kSizes[(flags >> 2) & 3], '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// The blocking client's waits run the server: each turn of its loop pumps
// the client's messages and then lets the server take one action.
void InstallServerHooks() {
    platform::ApplicationHooks hooks;
    hooks.processMessages = [] {
        platform::PumpMessages();
        if (gServer != nullptr)
            gServer->Advance();
    };
    hooks.waitForEvents = [](std::uint32_t timeoutMs) {
        if (gServer != nullptr && !gServer->Waiting())
            return true;
        const bool something = platform::WaitMessage(timeoutMs < kQuietMs ? timeoutMs : kQuietMs);
        if (!something && gServer != nullptr)
            gServer->NoteClientQuiet();
        return something;
    };
    platform::SetApplicationHooks(std::move(hooks));
}

// Matches, in order, the final reply lines a successful call needs against
// what the server sent; each line serves one success only.
class ReplyLedger {
public:
    explicit ReplyLedger(const fuzz::ScriptedServer& server) : server_(server) {}

    bool Consume(std::initializer_list<std::initializer_list<int>> needed) {
        const std::vector<std::string> lines = fuzz::CompleteLines(server_.ControlSent());
        for (const auto& codes : needed) {
            bool found = false;
            while (!found && next_ < lines.size()) {
                const int code = fuzz::FinalReplyCode(lines[next_++]);
                for (int wanted : codes)
                    found = found || code == wanted;
            }
            if (!found)
                return false;
        }
        return true;
    }

private:
    const fuzz::ScriptedServer& server_;
    std::size_t next_ = 0;
};

class SessionRun {
public:
    SessionRun(const std::uint8_t* data, std::size_t size)
        : flags_(size > 0 ? data[0] : 0),
          server_(gListenFd, data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0,
                  [this](std::size_t sent) {
                      const TWSocket* control = client_.GetCommandSocket();
                      return control->GetState() != wsConnected ||
                             static_cast<std::size_t>(control->GetReadCount()) >= sent;
                  }),
          ledger_(server_) {
        gServer = &server_;
    }
    ~SessionRun() { gServer = nullptr; }

    void Run() {
        Prepare();
        const bool loggedIn = client_.Login();
        Expect(loggedIn, {{220}, {230}}, "Login");
        if (loggedIn && (flags_ & 2) != 0)
            Expect(client_.ChangeDir(), {{250, 257}}, "ChangeDir");
        if (loggedIn)
            Transfer();
        if (client_.ControlOpen()) {
            // QUIT succeeds on 221 or on the server closing the connection;
            // either way the session must be over.
            const bool loggedOut = client_.Logout();
            Expect(loggedOut, {}, "Logout");
            if (loggedOut && client_.ControlOpen())
                fuzz::Fault("Logout succeeded with the control connection open");
        }
        End();
    }

private:
    bool Store() const { return (flags_ & 1) != 0; }

    void Prepare() {
        upload_ = UploadContent(flags_);
        WriteFile(gDirectory / "source.bin", upload_);
        WriteFile(gDirectory / "target.bin", kOldContent);
        client_.HostName = "127.0.0.1";
        client_.Port = std::to_string(gPort);
        client_.UserName = "user";
        client_.PassWord = "secret";
        client_.HostDirName = "dir";
        client_.HostFileName = "file.bin";
        client_.LocalFileName = (gDirectory / (Store() ? "source.bin" : "target.bin")).string();
        client_.Timeout = 1;
        if (fuzz::Tracing()) {
            client_.OnDisplay = [](TObject*, std::string& msg) {
                std::fprintf(stderr, "trace: %s\n", fuzz::Printable(msg).c_str());
            };
        }
    }

    void Expect(bool succeeded, std::initializer_list<std::initializer_list<int>> needed, const char* call) {
        if (fuzz::Tracing())
            std::fprintf(stderr, "%s: %s (%s)\n", call, succeeded ? "true" : "false",
                         client_.GetErrorMessage().c_str());
        if (succeeded && !ledger_.Consume(needed))
            fuzz::Fault(std::string(call) +
                        " succeeded without the positive final replies it needs; server sent: " +
                        fuzz::Printable(server_.ControlSent(), 600));
    }

    void Transfer() {
        const bool moved = Store() ? client_.Store() : client_.Fetch();
        if (Store())
            Expect(moved, {{200, 227}, {125, 150}, {226, 250}}, "Store");
        else
            Expect(moved, {{200, 227}, {125, 150}, {125, 226, 250}}, "Fetch");
        if (moved && client_.GetTransferSocket()->GetState() != wsClosed)
            fuzz::Fault("the transfer succeeded with the data connection still open");
        if (Store())
            CheckStored(moved);
        else
            CheckFetched(moved);
    }

    void CheckFetched(bool fetched) const {
        const std::string content = ReadFile(gDirectory / "target.bin");
        if (!fetched) {
            if (content != kOldContent)
                fuzz::Fault("a failed Fetch changed the local file to " + fuzz::Printable(content));
            return;
        }
        for (const fuzz::DataConnection& connection : server_.Connections()) {
            if (connection.closedGracefully && connection.sent == content)
                return;
        }
        fuzz::Fault("Fetch succeeded but the file (" + std::to_string(content.size()) +
                    " bytes) is not what any data connection the server closed carried");
    }

    void CheckStored(bool stored) const {
        if (!stored)
            return;
        for (const fuzz::DataConnection& connection : server_.Connections()) {
            if (connection.endSeen && connection.received != upload_)
                fuzz::Fault("Store succeeded but a data connection the client ended carried " +
                            std::to_string(connection.received.size()) + " of " +
                            std::to_string(upload_.size()) + " bytes, or other bytes");
        }
    }

    void End() {
        server_.Finish();
        const bool closed = fuzz::PumpUntil(
            [this] {
                return !client_.ControlOpen() && client_.GetCommandSocket()->GetState() == wsClosed &&
                       client_.GetTransferSocket()->GetState() == wsClosed;
            },
            fuzz::kHangGuardMs);
        if (!closed)
            fuzz::Fault("the client kept a connection open after the server closed both");
    }

    std::uint8_t flags_;
    fuzz::ScriptedServer server_;
    ReplyLedger ledger_;
    TFtpClient client_{nullptr};
    std::string upload_;
};

void CheckNothingLeftBehind() {
    for (const auto& entry : std::filesystem::directory_iterator(gDirectory)) {
        const std::string name = entry.path().filename().string();
        if (name != "source.bin" && name != "target.bin")
            fuzz::Fault("a transfer left the file " + name + " behind");
    }
    const int descriptors = fuzz::OpenDescriptors();
    if (gDescriptorsAfterFirstRun < 0)
        gDescriptorsAfterFirstRun = descriptors;
    else if (descriptors > gDescriptorsAfterFirstRun)
        fuzz::Fault("descriptors grew from " + std::to_string(gDescriptorsAfterFirstRun) + " to " +
                    std::to_string(descriptors) + ": " + fuzz::DescribeDescriptors());
}

void RemoveDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(gDirectory, ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gListenFd = fuzz::ListenLoopback(gPort);
    std::string pattern = (std::filesystem::temp_directory_path() / "cadensend_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fuzz::Fault("cannot make a scratch directory");
    gDirectory = pattern;
    std::atexit(RemoveDirectory);
    InstallServerHooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        SessionRun run(data, size);
        run.Run();
    }
    CheckNothingLeftBehind();
    return 0;
}
