// A download's file is written in large pieces: small pieces wait in memory
// and go to the disk together, in order, and nothing given is lost at the
// commit or at the end of a file written in place.
#include "LocalFile.h"
#include "support/ScratchDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kGather = TLocalFile::kGatheredWrite;

// The size on disk of the one hidden replacement file in DIR.
std::int64_t ReplacementSize(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(".target.bin.", 0) == 0)
            return static_cast<std::int64_t>(entry.file_size());
    return -1;
}

TEST(LocalFileWrites, SmallPiecesReachTheDiskTogetherAndWholeAtTheCommit) {
    const std::vector<std::int64_t> pieces = {1, 1000,    16384,       16384, 16384,         kGather - 1, 1,
                                              7, kGather, 4 * kGather, 100,   kGather - 100, 300000,      3};
    std::int64_t total = 0;
    for (std::int64_t piece : pieces)
        total += piece;
    const std::string data = testfiles::RandomBytes(static_cast<std::size_t>(total), 17);
    testfiles::ScratchDir dir("cadensend_writes");
    const fs::path target = dir.Path() / "target.bin";
    testfiles::WriteFile(target, "old");
    std::string error;
    auto file = TLocalFile::CreateReplacement(target.string(), 0, &error);
    ASSERT_TRUE(file) << error;

    std::int64_t given = 0;
    std::int64_t onDisk = 0;
    for (std::int64_t piece : pieces) {
        ASSERT_TRUE(file->WriteAll(data.data() + given, piece));
        given += piece;
        const std::int64_t now = ReplacementSize(dir.Path());
        // The disk grows only by large writes and never holds back a whole one.
        EXPECT_TRUE(now == onDisk || now - onDisk >= kGather) << onDisk << " -> " << now;
        EXPECT_LT(given - now, kGather) << "after " << given << " bytes";
        onDisk = now;
    }
    EXPECT_EQ(testfiles::ReadFile(target), "old");
    ASSERT_TRUE(file->Commit(&error)) << error;
    EXPECT_TRUE(testfiles::ReadFile(target) == data) << "the committed file differs";
}

TEST(LocalFileWrites, AFileWrittenInPlaceKeepsTheGatheredTailWhenClosed) {
    testfiles::ScratchDir dir("cadensend_writes");
    const fs::path target = dir.Path() / "resumed.bin";
    testfiles::WriteFile(target, "head:");
    std::string error;
    {
        auto file = TLocalFile::OpenForWritingAt(target.string(), 5, 0, &error);
        ASSERT_TRUE(file) << error;
        ASSERT_TRUE(file->WriteAll("tail", 4));
    }
    EXPECT_EQ(testfiles::ReadFile(target), "head:tail");
}

} // namespace
