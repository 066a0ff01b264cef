// Controls that cannot act are greyed: "&Start" while the schedule or a job
// runs, "S&top" while neither does, "&Transfer now" and the job's fields
// during a job, against a server that takes the upload slowly.
#include "AppFixture.h"

#include "support/FakeFtpServer.h"
#include "support/FtpScripts.h"

#include <QTimer>

using namespace apptest;

namespace {

const std::string kPayload(48 * 1024, 'g');

std::vector<ftptest::Step> SlowUpload() {
    using namespace ftptest;
    return Join({LoginScriptFeatRefused("user", "pw"),
                 {Expect("TYPE I"), Send("200 ok\r\n")},
                 PortOk(),
                 {Expect("STOR f.txt"), ConnectData(), Send("150 go\r\n"), ReceiveDataSlowly(4096, 40),
                  Send("226 done\r\n"), Expect("QUIT"), Send("221 bye\r\n"), WaitForClientClose()}});
}

// Which of the controls take input.
struct TControls {
    bool start, stop, transferNow, fields;
    bool operator==(const TControls&) const = default;
};

void PrintTo(const TControls& c, std::ostream* out) {
    *out << "start " << c.start << ", stop " << c.stop << ", transfer now " << c.transferNow << ", fields "
         << c.fields;
}

TControls Enabled() {
    QWidget* const fields[] = {Form1->HostTiedot_Nappi,
                               Form1->Upload,
                               Form1->Download,
                               Form1->TimeBetweenUploads,
                               Form1->Second,
                               Form1->Minute,
                               Form1->Hour,
                               Form1->Muuttunut,
                               Form1->LocalDir,
                               Form1->LocalFile,
                               Form1->ChooseFile_Button,
                               Form1->HostDir,
                               Form1->HostFile};
    const bool all =
        std::all_of(std::begin(fields), std::end(fields), [](QWidget* w) { return w->isEnabled(); });
    const bool none =
        std::none_of(std::begin(fields), std::end(fields), [](QWidget* w) { return w->isEnabled(); });
    EXPECT_TRUE(all || none) << "the job's fields go together";
    return {Form1->Start->isEnabled(), Form1->Stop->isEnabled(), Form1->Upload_NOW_Button->isEnabled(), all};
}

constexpr TControls kIdle{true, false, true, true};
constexpr TControls kScheduled{false, true, true, true};
constexpr TControls kInJob{false, true, false, false};

class GreyedControls : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        WriteBytes(exeDir_ / "f.txt", kPayload);
        FillFields("127.0.0.1", "user", "pw", exeDir_, "f.txt", "f.txt");
        Form1->TimeBetweenUploads->setText("1");
        Form1->Hour->setChecked(true); // the tests tick the schedule themselves
        server_ = std::make_unique<ftptest::FakeFtpServer>(SlowUpload());
        server_->Start();
        Data->FTP->Port = std::to_string(server_->Port());
        Data->FTP->Timeout = 60; // a hang guard on a loaded machine
    }

    // Runs `during` from the loop once the upload's command is out.
    void DuringTheUpload(std::function<void()> during) {
        Data->FTP->OnCommand = [this, during](TObject*, std::string& command) {
            if (command.rfind("STOR", 0) == 0)
                QTimer::singleShot(0, Form1, [this, during] {
                    inJob_ = Enabled();
                    during();
                });
        };
    }

    std::unique_ptr<ftptest::FakeFtpServer> server_;
    TControls inJob_{};
};

// "&Start" inside a job neither checks the fields nor records the file
// being sent, and leaving the local-file field does not record it either.
TEST_F(GreyedControls, ATransferNowGreysWhatCannotActAndTheEndGivesItBack) {
    EXPECT_EQ(Enabled(), kIdle);
    bool runningThen = false;
    DuringTheUpload([&] {
        runningThen = Form1->JobRunning();
        Form1->Start->click();
        Form1->Upload_NOW_Button->click();
        Form1->LocalFileExit(Form1->LocalFile);
    });
    Form1->Upload_NOW_Button->click();
    ASSERT_TRUE(server_->Finish()) << ftptest::ErrorsOf(*server_);
    Data->FTP->OnCommand = nullptr;

    EXPECT_TRUE(runningThen);
    EXPECT_EQ(inJob_, kInJob);
    EXPECT_EQ(Status(), "Upload completed.");
    EXPECT_FALSE(Timer_Running) << "the greyed Start armed nothing";
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_FALSE(fs::exists(exeDir_ / "cadensend.dat")) << "nothing recorded while the file was sent";
    EXPECT_EQ(server_->DataReceived(), kPayload);
    EXPECT_EQ(Enabled(), kIdle);
}

// A tick that comes while a job runs starts nothing and re-arms the
// schedule; "S&top" stays available throughout and ends the schedule.
TEST_F(GreyedControls, TheScheduleAndATickDuringALongJob) {
    Form1->Start->click();
    ASSERT_EQ(Status(), "Timer activated.");
    EXPECT_EQ(Enabled(), kScheduled);
    bool armedAfterTick = false;
    DuringTheUpload([&] {
        Data->AjastinTimer(Data->Ajastin);
        armedAfterTick = Data->Ajastin->GetEnabled() && Data->Ajastin_Jaljella->GetEnabled();
    });
    Data->AjastinTimer(Data->Ajastin);
    ASSERT_TRUE(server_->Finish()) << ftptest::ErrorsOf(*server_);
    Data->FTP->OnCommand = nullptr;

    EXPECT_EQ(inJob_, kInJob);
    EXPECT_TRUE(armedAfterTick);
    EXPECT_EQ(Status(), "Timer activated.");
    EXPECT_EQ(server_->DataReceived(), kPayload) << "one run, whole";
    EXPECT_EQ(Enabled(), kScheduled);
    Form1->Stop->click();
    EXPECT_EQ(Status(), "Timer stopped");
    EXPECT_EQ(Enabled(), kIdle);
}

// A job that fails ends the greying as one that succeeds does.
TEST_F(GreyedControls, AFailedJobGivesTheControlsBack) {
    Data->FTP->Port = std::to_string(ftptest::FakeFtpServer::UnusedLoopbackPort());
    std::vector<TControls> seen;
    Form1->Job().Transfer().OnRunBegin = [&](bool) { seen.push_back(Enabled()); };
    Form1->Upload_NOW_Button->click();
    EXPECT_EQ(Status(), "Connection failed: Connection refused. Upload aborted.");
    EXPECT_EQ(seen, std::vector<TControls>{kInJob});
    EXPECT_EQ(Enabled(), kIdle);
}

} // namespace
