// What the SFTP client makes of the packets an SFTP server sends on the
// channel, from the greeting to the end of a transfer: the framing, the
// replies read into fields, and the step each one moves the request to, with
// its text. The SSH side is the library's and is not fuzzed here; the bytes
// are handed to the client as the channel would hand them.
//
// Input: byte 0 % 7 picks where the request stands (0 the SFTP greeting, 1 a
// size, 2 a folder check, 3 a download from its size on, 4 a download with
// reads in flight, 5 an upload with writes in flight, 6 an atomic upload
// being checked and renamed); byte 1 % 8 + 1 chunk sizes follow; the rest is
// what the server sends, delivered in those chunks.
//
// Invariants: no sanitizer report; a request ends at most once; a request
// that ended failed has a text, of printable characters only; one that ended
// well has no error; a download never counts more bytes than the input holds;
// a download that failed left nothing beside the local file.
#include "FuzzChecks.h"
#include "SftpCli.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class TFuzzSftpCli : public TCustomSftpCli {
public:
    using TCustomSftpCli::TCustomSftpCli;

    void Place(int where, const std::string& local) {
        requestRunning_ = true;
        HostFileName = "file";
        LocalFileName = local;
        handle_ = "h";
        switch (where) {
        case 0:
            request_ = reqLogin;
            state_ = sftpAwaitingVersion;
            break;
        case 1:
        case 2:
            request_ = where == 1 ? reqSize : reqChangeDir;
            HostDirName = "dir";
            handle_.clear();
            Ask(sftpStatting, SftpStat(Await(), "x"));
            break;
        case 3:
            request_ = reqFetch;
            handle_.clear();
            PrepareDownload(local);
            Ask(sftpStatting, SftpStat(Await(), "x"));
            break;
        case 4:
            request_ = reqFetch;
            PrepareDownload(local);
            totalSize_ = 3000;
            state_ = sftpReading;
            for (int i = 0; i < 4; ++i)
                AskRead(static_cast<std::uint64_t>(i) * kSftpReadSize, kSftpReadSize);
            fileOffset_ = 4 * kSftpReadSize;
            break;
        case 5:
            request_ = reqStore;
            uploadName_ = "file";
            state_ = sftpWriting;
            localAtEnd_ = true;
            for (int i = 0; i < 4; ++i)
                writesInFlight_[NextId()] = 1000;
            break;
        default:
            request_ = reqStore;
            AtomicUpload = true;
            partCreated_ = true;
            uploadName_ = std::string("file") + kSftpPartSuffix;
            handle_.clear();
            byteCount_ = 4000;
            Ask(sftpCheckingUpload, SftpStat(Await(), uploadName_));
            break;
        }
    }

    // As the channel's handler does: the replies, then the reads a download
    // keeps in flight.
    bool Feed(const char* data, std::size_t length) {
        if (!TakeChannelBytes(data, length))
            return false;
        if (state_ == sftpReading)
            DriveReading();
        return state_ != sftpIdle;
    }
    bool Running() const { return requestRunning_; }

private:
    void PrepareDownload(const std::string& local) {
        std::string reason;
        local_ = TLocalFile::CreateReplacement(local, kLocalShareDenyNone, &reason);
        if (!local_)
            fuzz::Fault("no replacement file: " + reason);
    }
};

bool PrintableText(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int where = data[0] % 7;
    const std::size_t count = data[1] % 8 + 1;
    std::vector<std::size_t> chunks;
    std::size_t pos = 2;
    for (std::size_t i = 0; i < count && pos < size; ++i, ++pos)
        chunks.push_back(data[pos] + 1u);
    const std::string bytes(reinterpret_cast<const char*>(data) + pos, size - pos);

    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sftp_fuzz_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            fuzz::Fault("no scratch folder");
        return std::filesystem::path(pattern);
    }();
    const std::string local = (folder / "local").string();

    int ended = 0;
    {
        TFuzzSftpCli client(nullptr);
        client.OnRequestDone = [&ended](TObject*) { ++ended; };
        if (fuzz::Tracing())
            client.OnDisplay = [](TObject*, const std::string& line) {
                std::fprintf(stderr, "%s\n", line.c_str());
            };
        client.Place(where, local);
        std::size_t at = 0;
        for (std::size_t i = 0; at < bytes.size(); ++i) {
            const std::size_t take =
                std::min(chunks.empty() ? bytes.size() : chunks[i % chunks.size()], bytes.size() - at);
            if (!client.Feed(bytes.data() + at, take) || !client.Running())
                break;
            at += take;
        }
        if (ended > 1)
            fuzz::Fault("a request ended " + std::to_string(ended) + " times");
        if (ended == 1 && client.GetRequestError() != 0 &&
            (client.GetErrorMessage().empty() || !PrintableText(client.GetErrorMessage())))
            fuzz::Fault("a failure's text is empty or holds control characters: " +
                        fuzz::Printable(client.GetErrorMessage()));
        if (client.GetByteCount() > static_cast<std::int64_t>(bytes.size()) && where == 4)
            fuzz::Fault("a download counted more bytes than the server sent");
        const bool failed = ended == 1 && client.GetRequestError() != 0;
        const bool fetching = where == 3 || where == 4;
        if (fetching && failed) {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().filename() != "local")
                    fuzz::Fault("a failed download left " + entry.path().string());
        }
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        std::filesystem::remove(entry.path(), ignored);
    return 0;
}
