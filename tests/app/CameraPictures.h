// The camera of the camera-job tests: a new picture every half second,
// written in one of four habits, and a record of every picture begun, by
// content, so that a file on a server can be told whole or broken.
#pragma once

#include "AppFixture.h"

#include "support/TestFiles.h"

#include "scheduledjob.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

using Clock = std::chrono::steady_clock;

// What the camera has begun to write, by content: a picture on the server
// must be one of these, whole.
class Pictures {
public:
    void Add(int index, const std::string& bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        byContent_[bytes] = index;
        last_ = bytes;
    }
    bool Whole(const std::string& bytes) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return byContent_.count(bytes) > 0;
    }
    std::string Last() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> byContent_;
    std::string last_;
};

inline void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Four habits in turn: written at once, under a hidden temporary name and
// renamed, under a name the pattern does not match and renamed, and in place
// in five pieces 300 ms apart (still being written for longer than the
// settle time allows).
inline void TakePicture(const fs::path& dir, int index, Pictures& pictures) {
    char name[32];
    std::snprintf(name, sizeof name, "snap-%04d.jpg", index);
    const std::string bytes = "picture " + std::to_string(index) + "\n" +
                              testfiles::RandomBytes(20000 + static_cast<std::size_t>(index * 7919 % 60000),
                                                     static_cast<unsigned>(index));
    pictures.Add(index, bytes);
    switch (index % 4) {
    case 0:
        WriteBytes(dir / name, bytes);
        break;
    case 1:
        WriteBytes(dir / ("." + std::string(name)), bytes);
        fs::rename(dir / ("." + std::string(name)), dir / name);
        break;
    case 2:
        WriteBytes(dir / (std::string(name) + ".part"), bytes);
        fs::rename(dir / (std::string(name) + ".part"), dir / name);
        break;
    default: {
        std::ofstream out(dir / name, std::ios::binary);
        const std::size_t piece = bytes.size() / 5 + 1;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
            out.flush();
            Pause(300);
        }
    }
    }
}

inline std::string DayFolder(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y/%m/%d", &local);
    return text;
}

// The camera writes for 20 s while the job runs every second, then the last
// picture settles and is sent; a reader polls the fixed name on the server's
// disk (`cam`, the server side of the job's "cam/%Y/%m/%d") all the while.
// Only whole pictures, in the day's folders, never more than `keep` of them,
// latest.jpg always whole, the newest picture there, and a status for each.
inline void RunCameraAndCheck(TScheduledJob& job, const TJobFields& fields, const fs::path& pics,
                              const fs::path& cam, const std::vector<std::string>& statuses, int keep) {
    fs::remove_all(cam);
    Pictures pictures;
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        for (int i = 0; !stop; ++i) {
            const auto next = Clock::now() + std::chrono::milliseconds(500);
            TakePicture(pics, i, pictures);
            std::this_thread::sleep_until(next);
        }
    });
    std::atomic<int> wholeReads{0};
    std::atomic<int> brokenReads{0};
    std::atomic<bool> stopReading{false};
    std::thread reader([&] {
        while (!stopReading) {
            const fs::path latest = cam / DayFolder(std::time(nullptr)) / "latest.jpg";
            std::error_code missing;
            if (fs::exists(latest, missing)) {
                const std::string bytes = ReadBytes(latest);
                if (pictures.Whole(bytes))
                    ++wholeReads;
                else
                    ++brokenReads;
            }
            Pause(10);
        }
    });

    const std::time_t began = std::time(nullptr);
    job.SetFields(fields);
    job.Start();
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        const auto next = Clock::now() + std::chrono::seconds(1);
        job.Tick();
        std::this_thread::sleep_until(next);
    }
    stop = true;
    camera.join();
    // The last picture settles, and the next ticks send it.
    Pause(1300);
    job.Tick();
    job.Tick();
    stopReading = true;
    reader.join();
    const std::time_t ended = std::time(nullptr);

    const std::regex dated("[0-9]{6}\\.jpg");
    int datedFiles = 0;
    bool lastArrived = false;
    for (const auto& entry : fs::recursive_directory_iterator(cam)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        const std::string folder = fs::relative(entry.path().parent_path(), cam).string();
        SCOPED_TRACE(folder + "/" + name);
        EXPECT_TRUE(folder == DayFolder(began) || folder == DayFolder(ended));
        EXPECT_TRUE(name == "latest.jpg" || std::regex_match(name, dated)) << "a left-over or a stranger";
        const std::string bytes = ReadBytes(entry.path());
        EXPECT_TRUE(pictures.Whole(bytes)) << "a broken picture of " << bytes.size() << " bytes";
        lastArrived = lastArrived || (name != "latest.jpg" && bytes == pictures.Last());
        if (name != "latest.jpg")
            ++datedFiles;
    }
    std::map<std::string, int> perFolder;
    for (const auto& entry : fs::recursive_directory_iterator(cam)) {
        if (entry.is_regular_file() && entry.path().filename() != "latest.jpg")
            ++perFolder[entry.path().parent_path().string()];
    }
    for (const auto& [folder, count] : perFolder)
        EXPECT_LE(count, keep) << folder;
    EXPECT_GE(datedFiles, 1);
    EXPECT_TRUE(lastArrived) << "the newest settled picture reached the server";
    EXPECT_EQ(ReadBytes(cam / DayFolder(ended) / "latest.jpg"), pictures.Last());
    EXPECT_EQ(brokenReads, 0);
    EXPECT_GT(wholeReads, 50);

    const std::regex uploading(
        "Uploading snap-[0-9]{4}\\.jpg as cam/[0-9]{4}/[0-9]{2}/[0-9]{2}/[0-9]{6}\\.jpg\\.\\.\\.");
    int uploads = 0;
    int completed = 0;
    for (const std::string& status : statuses) {
        uploads += std::regex_match(status, uploading) ? 1 : 0;
        completed += status.rfind("Upload completed", 0) == 0 ? 1 : 0;
        EXPECT_EQ(status.find("failed"), std::string::npos) << status;
        EXPECT_EQ(status.find("Not published"), std::string::npos) << status;
    }
    EXPECT_GE(uploads, 8) << "about one picture a second";
    EXPECT_EQ(completed, uploads);
}

} // namespace apptest
