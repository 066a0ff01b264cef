// A job kept as a file of its own (--job NAME): where its files go, and that
// its one file holds the whole job, the host and user included, while the
// program's own job and files stay as they were.
#include "ProgramRunFixture.h"

#include "jobname.h"
#include "unitstates.h"

#include <chrono>
#include <cstdlib>

using namespace apptest;

namespace {

TEST(JobNames, AreHeldToWhatAFileAndAUnitNameTake) {
    const std::string longest(kMostJobNameLength, 'a');
    for (const std::string& good : {std::string("camera1"), std::string("Cam-2_b.x"), std::string("..a"),
                                    std::string("a..b"), std::string(".hidden"), std::string("-"), longest})
        EXPECT_TRUE(IsJobName(good)) << good;
    for (const std::string& bad :
         {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("/a"),
          std::string("a b"), std::string("a\tb"), std::string("a@b"), std::string("a:b"),
          std::string("a\\b"), std::string("caf\xc3\xa9"), std::string("a\nb"), std::string("a\0b", 3),
          longest + "a"})
        EXPECT_FALSE(IsJobName(bad)) << bad;
}

class OwnJobs : public ProgramRunFixture {
protected:
    void StartJob(const TFileLocations& locations, const std::string& job) {
        TRunOptions run;
        run.JobName = job;
        StartApplication(locations, run);
        running_ = true;
        Settle();
    }
};

// The job's file in jobs/ of the configuration folder, its state in a folder
// of its own below the state folder, the help text where the program keeps
// it; installed and beside the executable alike.
TEST_F(OwnJobs, HaveTheirFileInJobsAndTheirStateInAFolderOfTheirOwn) {
    const TFileLocations installed =
        JobFileLocations(Installed({{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_STATE_HOME", "/st"}}), "camera1");
    EXPECT_EQ(installed.ConfigDir, "/cfg/cadensend/jobs/");
    EXPECT_EQ(installed.StateDir, "/st/cadensend/jobs/camera1/");
    EXPECT_EQ(installed.DataDir, home_.string() + "/.local/share/cadensend/");
    EXPECT_EQ(installed.Job, "camera1");
    EXPECT_FALSE(installed.BesideExecutable);

    const TFileLocations beside = JobFileLocations(ChooseFileLocations(dir_.string(), LookUpIn({})), "c.2");
    EXPECT_EQ(beside.ConfigDir, dir_.string() + "/jobs/");
    EXPECT_EQ(beside.StateDir, dir_.string() + "/jobs/c.2/");
    EXPECT_EQ(beside.DataDir, dir_.string() + "/");
    EXPECT_EQ(JobsFolder(Installed({{"XDG_CONFIG_HOME", "/cfg"}})), "/cfg/cadensend/jobs/");
}

// The host dialog's "&Ok" writes the host and user into the job's file and
// the end's write of the job keeps them; the next start of the job shows
// them, and the program's own job knows nothing of them.
TEST_F(OwnJobs, KeepTheHostInTheirOneFileApartFromTheProgramsOwnJob) {
    const fs::path config = home_ / ".config" / "cadensend";
    const fs::path state = home_ / ".local" / "state" / "cadensend";
    WriteBytes(dir_ / "cam.jpg", "picture");
    StartJob(Installed(), "camera1");
    Form2->HostName->setText("ftp.example.org:2121");
    Form2->UserName->setText("anna");
    Form2->Ok->click();
    Form1->LocalDir->setText(QString::fromStdString(dir_.string()));
    Form1->LocalFile->setText("cam.jpg");
    Form1->LocalFileExit(Form1->LocalFile);
    Settle();
    End();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});

    const std::string job = ReadBytes(config / "jobs" / "camera1.ini");
    EXPECT_NE(job.find("[Host]\nHostName=ftp.example.org:2121\nUserName=anna\n"), std::string::npos) << job;
    EXPECT_NE(job.find("LocalFile=cam.jpg"), std::string::npos) << job;
    EXPECT_TRUE(fs::exists(state / "jobs" / "camera1" / "cadensend.dat"));
    for (const fs::path& own : {config / "hostname.dat", config / "cadensend.ini", state / "cadensend.dat"})
        EXPECT_FALSE(fs::exists(own)) << own;

    StartJob(Installed(), "camera1");
    Form1->HostTiedot_Nappi->click();
    EXPECT_EQ(vcl::ToStd(Form2->HostName->text()), "ftp.example.org:2121");
    EXPECT_EQ(vcl::ToStd(Form2->UserName->text()), "anna");
    EXPECT_EQ(vcl::ToStd(Form1->LocalFile->text()), "cam.jpg");
    End();
    Start(Installed());
    Form1->HostTiedot_Nappi->click();
    EXPECT_EQ(vcl::ToStd(Form2->HostName->text()), "");
    EXPECT_EQ(vcl::ToStd(Form1->LocalFile->text()), "");
    End();
    EXPECT_EQ(ReadBytes(config / "jobs" / "camera1.ini"), job)
        << "the program's own run leaves the job alone";
}

// The service manager as systemctl answers for it: in this test a script of
// the test's own stands in for it on PATH, as no user manager runs here.
class UnitStates : public ProgramRunFixture {
protected:
    void SetUp() override {
        ProgramRunFixture::SetUp();
        const char* path = std::getenv("PATH");
        path_ = path != nullptr ? path : "";
        ::setenv("PATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", path_.c_str(), 1);
        ProgramRunFixture::TearDown();
    }
    void Systemctl(const std::string& body) const {
        WriteBytes(dir_ / "systemctl",
                   "#!/bin/sh\necho \"$@\" >\"" + (dir_ / "args").string() + "\"\n" + body);
        fs::permissions(dir_ / "systemctl", fs::perms::owner_all);
    }
    std::string path_;
};

TEST_F(UnitStates, AreWhatTheManagerSaysOrUnknown) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> states;
    };
    const Case cases[] = {
        {"answered", "printf 'active\\nfailed\\n'; exit 3", {"active", "failed"}},
        {"a word that is no state", "printf 'active\\nbogus\\n'", {"active", "unknown"}},
        {"one answer for two jobs", "echo active", {"unknown", "unknown"}},
        {"no manager to ask", "echo 'Failed to connect to bus' >&2; exit 1", {"unknown", "unknown"}},
        {"hangs", "exec /bin/sleep 600", {"unknown", "unknown"}},
        {"closes its output and hangs", "exec >&-; exec /bin/sleep 600", {"unknown", "unknown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Systemctl(c.body);
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(JobUnitStates({"cam-1", "site.2"}, 500), c.states);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
        EXPECT_EQ(ReadBytes(dir_ / "args"), "--user --no-pager is-active -- cadensend@cam-1.service "
                                            "cadensend@site.2.service\n");
    }
    fs::remove(dir_ / "systemctl");
    EXPECT_EQ(JobUnitStates({"cam-1"}, 500), std::vector<std::string>{"unknown"}) << "no systemctl at all";
}

} // namespace
