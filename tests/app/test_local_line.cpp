// The talk between two starts on one settings file: one line asked, one line
// answered, over a Unix socket that is the user's alone. The holder's loop is
// never held by a peer that says nothing or too much, and the asker never
// waits past its time.
#include "locallineask.h"
#include "locallineserver.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kAskMs = 10000;

class LocalLine : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cadensend-line-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "holder.socket").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Asked from a thread of its own while this one runs the holder's loop.
    static std::optional<std::string> Ask(const std::string& path, const std::string& line, int timeoutMs) {
        auto answer =
            std::async(std::launch::async, [&] { return AskOverLocalSocket(path, line, timeoutMs); });
        while (answer.wait_for(1ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return answer.get();
    }

    // A peer of the test's own, connected and left as it is.
    int Connect() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, path_.size());
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(LocalLine, EachLineGetsItsAnswerOnASocketOfTheUsersAlone) {
    std::ofstream(path_) << "left by a holder that ended";
    std::vector<std::string> heard;
    TLocalLineServer server([&](const std::string& line) {
        heard.push_back(line);
        return line == "show" ? "shown" : "refused";
    });
    std::string error;
    ASSERT_TRUE(server.Listen(path_, error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u);

    EXPECT_EQ(Ask(path_, "show", kAskMs), "shown");
    EXPECT_EQ(Ask(path_, "anything", kAskMs), "refused");
    EXPECT_EQ(heard, (std::vector<std::string>{"show", "anything"}));
}

TEST_F(LocalLine, APeerThatSaysNothingOrTooMuchHoldsNoOneUp) {
    int answered = 0;
    TLocalLineServer server([&](const std::string&) {
        ++answered;
        return std::string("refused");
    });
    std::string error;
    ASSERT_TRUE(server.Listen(path_, error)) << error;
    const int silent = Connect();
    const int talkative = Connect();
    const std::string noLine(200, 'x');
    ASSERT_EQ(::send(talkative, noLine.data(), noLine.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(noLine.size()));

    EXPECT_EQ(Ask(path_, "show", kAskMs), "refused");
    // The talkative peer was dropped unanswered: it reads the end, or the
    // reset of a connection closed with its bytes unread.
    char byte = 0;
    const ssize_t got = ::recv(talkative, &byte, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << std::strerror(errno);
    EXPECT_EQ(answered, 1);
    ::close(silent);
    ::close(talkative);
}

TEST_F(LocalLine, TheAskerGivesUpOnAHolderThatIsGoneOrSilent) {
    EXPECT_EQ(Ask(path_, "show", 300), std::nullopt) << "nobody listens";

    // Listening, but never reading: the connection is made and stays mute.
    const int mute = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, path_.size());
    ASSERT_EQ(::bind(mute, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(mute, 1), 0);
    EXPECT_EQ(Ask(path_, "show", 300), std::nullopt) << "a holder that never answers";
    ::close(mute);

    const std::string tooLong = (dir_ / std::string(120, 'n')).string();
    EXPECT_EQ(Ask(tooLong, "show", 300), std::nullopt);
    TLocalLineServer server([](const std::string&) { return std::string(); });
    std::string error;
    EXPECT_FALSE(server.Listen(tooLong, error));
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

} // namespace
