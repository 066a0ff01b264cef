// The local file of a transfer: only regular files are read, and a
// download's new file takes the old one's place (and mode) only on Commit.
#include "LocalFile.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST(LocalFile, AReplacementLeavesTheOldFileUntilCommitAndKeepsItsMode) {
    testfiles::ScratchDir scratch;
    const fs::path target = scratch.Path() / "picture.jpg";
    testfiles::WriteFile(target, "old");
    ::chmod(target.c_str(), 0640);
    std::string error;
    {
        auto discarded = TLocalFile::CreateReplacement(target.string(), kLocalShareDenyNone, &error);
        ASSERT_TRUE(discarded) << error;
        ASSERT_TRUE(discarded->WriteAll("half", 4));
    }
    EXPECT_EQ(testfiles::ReadFile(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()), 1);

    auto replacement = TLocalFile::CreateReplacement(target.string(), kLocalShareDenyNone, &error);
    ASSERT_TRUE(replacement) << error;
    ASSERT_TRUE(replacement->WriteAll("new", 3));
    EXPECT_EQ(testfiles::ReadFile(target), "old");
    ASSERT_TRUE(replacement->Commit(&error)) << error;
    EXPECT_EQ(testfiles::ReadFile(target), "new");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(LocalFile, RefusesWhatIsNoRegularFile) {
    testfiles::ScratchDir scratch;
    const fs::path fifo = scratch.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(TLocalFile::OpenForReading(fifo.string(), kLocalShareDenyNone, &error));
    EXPECT_EQ(error, "not a regular file (a FIFO)");
    EXPECT_FALSE(TLocalFile::OpenForReading(scratch.Path().string(), kLocalShareDenyNone, &error));
    EXPECT_EQ(error, "not a regular file (a directory)");
    EXPECT_FALSE(TLocalFile::CreateReplacement(fifo.string(), kLocalShareDenyNone, &error));
}

TEST(LocalFile, SaysWhenTheFileChangedWhileItWasRead) {
    testfiles::ScratchDir scratch;
    const fs::path source = scratch.Path() / "log.txt";
    testfiles::WriteFile(source, "first");
    std::string error;
    auto file = TLocalFile::OpenForReading(source.string(), kLocalShareDenyNone, &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->ChangedSinceOpen(), "");
    testfiles::WriteFile(source, "first and more");
    EXPECT_EQ(file->ChangedSinceOpen(),
              "the file changed while it was read (5 bytes when opened, 14 at the end)");
}

} // namespace
