// The local side of an SFTP transfer: only regular files are read, and a
// download's new file takes the old one's place (and mode) only on Commit.
#include "SftpLocalFile.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST(SftpLocalFile, AReplacementLeavesTheOldFileUntilCommitAndKeepsItsMode) {
    testfiles::ScratchDir scratch;
    const fs::path target = scratch.Path() / "picture.jpg";
    testfiles::WriteFile(target, "old");
    ::chmod(target.c_str(), 0640);
    std::string error;
    {
        auto discarded = TSftpLocalFile::CreateReplacement(target.string(), &error);
        ASSERT_TRUE(discarded) << error;
        ASSERT_TRUE(discarded->WriteAll("half", 4));
    }
    EXPECT_EQ(testfiles::ReadFile(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()), 1);

    auto replacement = TSftpLocalFile::CreateReplacement(target.string(), &error);
    ASSERT_TRUE(replacement) << error;
    ASSERT_TRUE(replacement->WriteAll("new", 3));
    EXPECT_EQ(testfiles::ReadFile(target), "old");
    ASSERT_TRUE(replacement->Commit(&error)) << error;
    EXPECT_EQ(testfiles::ReadFile(target), "new");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(SftpLocalFile, RefusesWhatIsNoRegularFile) {
    testfiles::ScratchDir scratch;
    const fs::path fifo = scratch.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(TSftpLocalFile::OpenForReading(fifo.string(), &error));
    EXPECT_EQ(error, "not a regular file (a FIFO)");
    EXPECT_FALSE(TSftpLocalFile::OpenForReading(scratch.Path().string(), &error));
    EXPECT_EQ(error, "not a regular file (a directory)");
    EXPECT_FALSE(TSftpLocalFile::CreateReplacement(fifo.string(), &error));
}

TEST(SftpLocalFile, SaysWhenTheFileChangedWhileItWasRead) {
    testfiles::ScratchDir scratch;
    const fs::path source = scratch.Path() / "log.txt";
    testfiles::WriteFile(source, "first");
    std::string error;
    auto file = TSftpLocalFile::OpenForReading(source.string(), &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->ChangedSinceOpen(), "");
    testfiles::WriteFile(source, "first and more");
    EXPECT_EQ(file->ChangedSinceOpen(), "its size changed from 5 to 14 bytes");
}

} // namespace
