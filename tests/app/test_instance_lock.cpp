// The lock of a settings file: the runtime folder it lives in is used only
// when it is the user's alone, a second taker in the same process meets the
// first as its holder (the same file through a link included, another
// runtime folder too), and the lock is free again once its holder lets go.
#include "instancelock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test works in a folder named after the process and the test, so that test programs running
// side by side do not share locks. XDG_RUNTIME_DIR belongs to the whole process and is put back
// afterwards.
class InstanceLock : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cadensend-lock-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // The value is copied because a later setenv may invalidate the pointer from getenv. The
        // flag beside it tells an unset variable from one set to the empty string.
        saved_ = runtime == nullptr ? "" : runtime;
        hadRuntime_ = runtime != nullptr;
    }
    void TearDown() override {
        if (hadRuntime_)
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        // With an error_code a failed removal does not throw out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path dir_;
    std::string saved_;
    bool hadRuntime_ = false;
};

TEST_F(InstanceLock, TheRuntimeFolderIsUsedOnlyWhenItIsTheUsersAlone) {
    // The folder used in place of a refused one carries the user id, so two users get different
    // ones.
    const std::string fallBack = "/tmp/cadensend-" + std::to_string(::getuid()) + "/";
    // The modes are set with chmod because those of a new folder depend on the umask.
    fs::create_directories(dir_ / "private");
    ::chmod((dir_ / "private").c_str(), 0700);
    fs::create_directories(dir_ / "shared");
    ::chmod((dir_ / "shared").c_str(), 0755);
    // The link leads to the very folder accepted above, so being a link is the one reason to
    // refuse it.
    fs::create_directory_symlink(dir_ / "private", dir_ / "link");
    // The folder "missing" is not made anywhere; it stands for a variable that names nothing.
    const struct {
        const char* runtime;
        std::string folder;
    } cases[] = {
        {"private", (dir_ / "private").string() + "/cadensend/"},
        {"shared", fallBack},
        {"link", fallBack},
        {"missing", fallBack},
    };
    for (const auto& c : cases) {
        ::setenv("XDG_RUNTIME_DIR", (dir_ / c.runtime).c_str(), 1);
        std::string error;
        EXPECT_EQ(TInstanceLock::Folder(error), c.folder) << c.runtime << ": " << error;
    }
    // The test made only "private"; the folder inside it comes from Folder. lstat does not follow
    // links, so this is the mode of the entry itself: open to its owner and nobody else.
    struct stat made {};
    ASSERT_EQ(::lstat((dir_ / "private" / "cadensend").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
}

TEST_F(InstanceLock, ASecondTakerMeetsTheHolderUntilItLetsGo) {
    const fs::path folder = dir_ / "run";
    fs::create_directories(folder);
    const fs::path settings = dir_ / "cadensend.ini";
    // The file must exist, since fs::canonical below fails on a missing path.
    std::ofstream(settings) << "";
    fs::create_symlink(settings, dir_ / "link.ini");
    const std::string folderText = folder.string() + "/";

    // Held by pointer so that the lock can be let go in the middle of the test.
    auto first = std::make_unique<TInstanceLock>();
    THolder holder;
    std::string error;
    ASSERT_EQ(first->Take(folderText, settings.string(), THolderKind::Headless, holder, error),
              TInstanceLock::TResult::Taken)
        << error;
    for (const fs::path& name : {settings, dir_ / "link.ini"}) {
        TInstanceLock second;
        // Cleared so that the values checked below come from this Take and not from an earlier
        // one.
        holder = {};
        ASSERT_EQ(second.Take(folderText, name.string(), THolderKind::Window, holder, error),
                  TInstanceLock::TResult::Held)
            << name << ": " << error;
        EXPECT_EQ(holder.Pid, ::getpid()) << name;
        // The kind is the first taker's, Headless, although the second asked as Window.
        EXPECT_EQ(holder.Kind, THolderKind::Headless) << name;
        // The key is the path with links resolved, which is why both names lead to the same lock
        // and the same socket.
        EXPECT_EQ(second.Key(), fs::canonical(settings).string());
        EXPECT_EQ(second.SocketPath(), first->SocketPath()) << "one job, one socket";
    }
    // This settings file does not exist, and its lock can be taken all the same.
    TInstanceLock other;
    EXPECT_EQ(other.Take(folderText, (dir_ / "other.ini").string(), THolderKind::Window, holder, error),
              TInstanceLock::TResult::Taken)
        << "another settings file has a lock of its own";
    EXPECT_NE(other.SocketPath(), first->SocketPath());

    first.reset();
    TInstanceLock after;
    EXPECT_EQ(after.Take(folderText, settings.string(), THolderKind::Window, holder, error),
              TInstanceLock::TResult::Taken)
        << error;
}

// A login shell and a service may be given different runtime folders: two
// starts on one settings file still meet, and the later one is told where
// the holder listens.
TEST_F(InstanceLock, StartsGivenDifferentRuntimeFoldersMeetAllTheSame) {
    for (const char* name : {"run1", "run2"}) {
        fs::create_directories(dir_ / name);
        ::chmod((dir_ / name).c_str(), 0700);
    }
    const fs::path settings = dir_ / "cadensend.ini";
    std::ofstream(settings) << "";
    // Both folders end in a slash, as Folder gives them.
    const std::string one = (dir_ / "run1").string() + "/";
    const std::string two = (dir_ / "run2").string() + "/";

    auto first = std::make_unique<TInstanceLock>();
    THolder holder;
    std::string error;
    ASSERT_EQ(first->Take(one, settings.string(), THolderKind::Window, holder, error),
              TInstanceLock::TResult::Taken)
        << error;
    TInstanceLock second;
    holder = {};
    ASSERT_EQ(second.Take(two, settings.string(), THolderKind::Headless, holder, error),
              TInstanceLock::TResult::Held)
        << error;
    EXPECT_EQ(holder.Pid, ::getpid());
    EXPECT_EQ(holder.Kind, THolderKind::Window);
    // The socket belongs to the first folder, although the second start looked in the other one;
    // without it a later start could not reach the holder.
    EXPECT_EQ(holder.Socket, first->SocketPath());
    TInstanceLock third;
    EXPECT_EQ(third.Take(two, settings.string(), THolderKind::Headless, holder, error),
              TInstanceLock::TResult::Held)
        << "a start that met the holder elsewhere holds nothing itself";

    first.reset();
    // The two refused takers are still alive here. That the lock can be taken in the second folder
    // also shows that their attempts left none behind.
    TInstanceLock after;
    EXPECT_EQ(after.Take(two, settings.string(), THolderKind::Headless, holder, error),
              TInstanceLock::TResult::Taken)
        << error;
}

} // namespace
