// The job with its schedule driven without any window: its own client and
// timers, its fields copied in, and what it does known only through its
// callbacks.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"

#include "interval.h"
#include "scheduledjob.h"

#include <QApplication>

using namespace apptest;

namespace {

std::vector<ftptest::Step> Upload(const std::string& bytes) {
    using namespace ftptest;
    return Join({LoginScriptFeatRefused(),
                 {Expect("TYPE I"), Send("200 ok\r\n")},
                 PortOk(),
                 {Expect("STOR f.txt"), ConnectData(), Send("150 go\r\n"), ReceiveDataUntilClose(),
                  Send("226 done " + std::to_string(bytes.size()) + "\r\n"), Expect("QUIT"),
                  Send("221 bye\r\n"), WaitForClientClose()}});
}

class ScheduledJob : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ftp_.Timeout = 60; // a hang guard on a loaded machine
        ftp_.SetBinary(true);
        job_.UseTransport(ftp_);
        job_.UseClock({&tick_, &countdown_, nullptr, nullptr});
        job_.OnStatus = [this](const std::string& text) { statuses_.push_back(text); };
        job_.OnNextUpload = [this](const std::string& text) { captions_.push_back(text); };
        job_.OnFieldsChanged = [this](const TJobFields& fields) { shown_.push_back(fields.Settings); };
        job_.OnMissingFile = [this](const std::string& path) { missing_.push_back(path); };
        fields_.Settings.LocalDir = exeDir_.string(); // no separator: the check adds it
        fields_.Settings.LocalFile = "f.txt";
        fields_.Settings.HostFile = "f.txt";
        fields_.Settings.Interval = "2";
        fields_.Settings.Unit = TIntervalUnit::Second;
        fields_.Settings.Passive = false;
        fields_.Settings.Encryption = TEncryption::Off;
        fields_.Settings.AtomicUpload = false;
        fields_.Settings.Verify = TVerification::Off;
        fields_.Login = {"127.0.0.1:1", "user", "secret"};
    }

    void Clear() {
        statuses_.clear();
        captions_.clear();
    }

    bool Connected() const {
        return std::find(statuses_.begin(), statuses_.end(), "Connecting...") != statuses_.end();
    }

    TFtpClient ftp_{nullptr};
    vcl::TTimer tick_;
    vcl::TTimer countdown_;
    TScheduledJob job_;
    TJobFields fields_;
    std::vector<std::string> statuses_;
    std::vector<std::string> captions_;
    std::vector<TJobSettings> shown_;
    std::vector<std::string> missing_;
};

// The change-only schedule: a file met at "&Start" is the version on record,
// a tick sends only a version written since, and what it sent becomes the
// record; all without creating a widget.
TEST_F(ScheduledJob, SendsOnlyAChangedVersionAndCreatesNoWidget) {
    const auto widgets = QApplication::allWidgets().size();
    WriteBytes(exeDir_ / "f.txt", "version one\r\n");
    fields_.Settings.OnlyIfChanged = true;
    job_.SetFields(fields_);

    job_.Start();
    EXPECT_TRUE(job_.Scheduled());
    EXPECT_TRUE(job_.ScheduleOn());
    EXPECT_EQ(tick_.GetInterval(), 2000u);
    EXPECT_TRUE(tick_.GetEnabled() && countdown_.GetEnabled());
    EXPECT_EQ(statuses_, std::vector<std::string>{"Timer activated."});
    ASSERT_EQ(shown_.size(), 1u) << "the separator after the local directory is shown";
    EXPECT_EQ(shown_[0].LocalDir, exeDir_.string() + "/");

    job_.CountdownTick();
    EXPECT_EQ(captions_.back(), "1 s");

    Clear();
    job_.Tick();
    EXPECT_FALSE(Connected()) << "the version met at the start is not sent";
    EXPECT_EQ(captions_, (std::vector<std::string>{"Now!", "File not changed!"}));
    EXPECT_TRUE(tick_.GetEnabled()) << "the schedule is armed again";

    const std::string two = "version two, longer\r\n";
    WriteBytes(exeDir_ / "f.txt", two);
    ftptest::FakeFtpServer server(Upload(two));
    server.Start();
    fields_.Settings.LocalDir = exeDir_.string() + "/";
    fields_.Login.HostName = "127.0.0.1:" + std::to_string(server.Port());
    job_.SetFields(fields_);
    Clear();
    job_.Tick();
    EXPECT_EQ(statuses_.front(), "Connecting...") << ftptest::ErrorsOf(server);
    EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), "Upload completed."), statuses_.end())
        << ftptest::ErrorsOf(server);
    EXPECT_EQ(statuses_.back(), "Timer activated.");
    EXPECT_TRUE(job_.Transfer().Succeeded());
    EXPECT_TRUE(job_.ScheduleOn());

    Clear();
    job_.Tick();
    EXPECT_FALSE(Connected()) << "the version sent is on record";
    EXPECT_EQ(captions_.back(), "File not changed!");

    job_.Stop();
    EXPECT_FALSE(job_.Scheduled() || tick_.GetEnabled() || countdown_.GetEnabled());
    EXPECT_EQ(captions_.back(), "No timer active.");
    EXPECT_TRUE(missing_.empty());
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
}

struct CheckRow {
    const char* name;
    TLogin loginShown; // what the host information gives back
    std::vector<std::string> statuses;
    int hostInformation;
};

// A failed check of the login shows the host information, and the checks after
// it read the login as it is then; a failed check stops the schedule and
// moves nothing.
TEST_F(ScheduledJob, LaterChecksReadTheLoginTheHostInformationGivesBack) {
    const CheckRow rows[] = {
        {"Filled", {"127.0.0.1:1", "user", "pw"}, {"No password given!"}, 1},
        {"Unchanged", {"127.0.0.1:1", "", ""}, {"No password given!", "No user name given!"}, 2},
        {"BadHost", {"host:0", "user", "pw"}, {"No password given!", "Hostname invalid!"}, 2},
    };
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        Clear();
        int shown = 0;
        job_.OnHostInformation = [&] {
            ++shown;
            return row.loginShown;
        };
        fields_.Login = {"127.0.0.1:1", "", ""};
        job_.SetFields(fields_);
        tick_.SetEnabled(true);
        countdown_.SetEnabled(true);
        job_.CheckFields(tcUpload);
        EXPECT_EQ(statuses_, row.statuses);
        EXPECT_EQ(shown, row.hostInformation);
        EXPECT_FALSE(tick_.GetEnabled() || countdown_.GetEnabled() || job_.Scheduled());
        EXPECT_FALSE(job_.Transfer().Succeeded());
    }
}

// A download with no local file name takes the server file's, and shows it;
// a missing upload source is reported, a missing download target is not.
TEST_F(ScheduledJob, NamesTheDownloadsFileAndReportsOnlyAMissingUploadSource) {
    fields_.Settings.LocalDir = exeDir_.string() + "/";
    fields_.Settings.LocalFile = "";
    fields_.Settings.HostFile = "gone.txt";
    fields_.Settings.Download = true;
    fields_.Settings.Interval = "0";
    job_.SetFields(fields_);
    job_.Start();
    EXPECT_EQ(captions_, std::vector<std::string>{"No timer active."});
    EXPECT_EQ(statuses_, std::vector<std::string>{IntervalFrom("0", TIntervalUnit::Second).Problem});
    EXPECT_FALSE(job_.Scheduled());

    job_.OnHostInformation = [] { return TLogin{}; };
    job_.CheckFields(tcArmOnly);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].LocalFile, "gone.txt");
    EXPECT_EQ(job_.Fields().Settings.LocalFile, "gone.txt");
    job_.CheckLocalFile(TRecordRule::KeepForSameFile);
    EXPECT_TRUE(missing_.empty()) << "a download's target need not exist";

    TJobFields upload = job_.Fields();
    upload.Settings.Download = false;
    job_.SetFields(upload);
    Clear();
    job_.CheckLocalFile(TRecordRule::KeepForSameFile);
    EXPECT_EQ(missing_, std::vector<std::string>{exeDir_.string() + "/gone.txt"});
    EXPECT_EQ(statuses_, std::vector<std::string>{"File does not exist!"});
}

} // namespace
