// A camera and a publishing job end to end against real servers: a camera
// writes a new picture every half second (in place, slowly in pieces, or
// under a temporary name renamed when complete) while the job runs every
// second on the newest settled one, names it by the time in dated folders,
// keeps the last three and publishes it as latest.jpg, which a reader polls
// all the while on the server's disk.
#include "AppFixture.h"
#include "CameraPictures.h"

#include "support/TestFiles.h"
#include "support/TestFtpServer.h"

#include "scheduledjob.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

using namespace apptest;

namespace {

constexpr int kKeep = 3;

class CameraJobs : public AppFixture, public ::testing::WithParamInterface<std::string> {
protected:
    static void TearDownTestSuite() { servers_.clear(); }

    void SetUp() override {
        if (servers_.count(GetParam()) == 0) {
            std::unique_ptr<TestFtpServer> server = MakeTestFtpServer(GetParam());
            std::string error;
            ASSERT_TRUE(server->Start(&error)) << error;
            servers_[GetParam()] = std::move(server);
        }
        server_ = servers_[GetParam()].get();
        AppFixture::SetUp();
        pics_ = exeDir_ / "pics";
        fs::create_directories(pics_);
        ftp_.Timeout = 60; // a hang guard on a loaded machine
        ftp_.SetBinary(true);
        job_.UseTransport(ftp_);
        job_.OnStatus = [this](const std::string& text) { statuses_.push_back(text); };
        TJobSettings& job = fields_.Settings;
        job.LocalDir = pics_.string() + "/";
        job.LocalFile = "snap-*.jpg";
        job.HostDir = "cam/%Y/%m/%d";
        job.HostFile = "%H%M%S{ext}";
        job.Interval = "1";
        job.Unit = TIntervalUnit::Second;
        job.OnlyIfChanged = true;
        job.Encryption = TEncryption::Off;
        job.Verify = TVerification::Size;
        job.Publishing.SettleSeconds = 1;
        job.Publishing.Keep = kKeep;
        job.Publishing.AlsoAs = "latest.jpg";
        fields_.Login = {server_->Host() + ":" + std::to_string(server_->Port()), server_->User(),
                         server_->Password()};
    }

    static std::map<std::string, std::unique_ptr<TestFtpServer>> servers_;
    TestFtpServer* server_ = nullptr;
    fs::path pics_;
    TFtpClient ftp_{nullptr};
    TScheduledJob job_;
    TJobFields fields_;
    std::vector<std::string> statuses_;
};

std::map<std::string, std::unique_ptr<TestFtpServer>> CameraJobs::servers_;

TEST_P(CameraJobs, PublishesOnlyWholeSettledPicturesDatedKeptAndAsLatest) {
    RunCameraAndCheck(job_, fields_, pics_, server_->Root() / "cam", statuses_, kKeep);
}

INSTANTIATE_TEST_SUITE_P(Servers, CameraJobs, ::testing::Values("vsftpd", "pyftpdlib"),
                         [](const auto& info) { return info.param; });

} // namespace
