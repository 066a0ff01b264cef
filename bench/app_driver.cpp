// app_driver: runs the real application offscreen, fills its fields and
// presses its buttons the way a user would, and prints what it observed.
//
//   app_driver soak   --port P --user U --work DIR --server-file PATH --seconds N
//                     [--max-kib K] [--seed S] [--atomic on|off]
//   app_driver idle   --port P --user U --work DIR --seconds N
//   app_driver upload|download --port P --user U --work DIR --local FILE
//                     [--probes on|off]
//
// The password comes from FTP_PASSWORD. The server is 127.0.0.1 unless --host
// says otherwise. Run with QT_QPA_PLATFORM=offscreen.
#include "app_observer.h"
#include "process_figures.h"

#include "FtpClient.h"
#include "appobjects.h"
#include "datamodule.h"
#include "hosttiedot.h"
#include "paasivu.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/ExeDirectory.h"
#include "vcl/MessageBox.h"
#include "vcl/ProgressBar64.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace bench;

namespace {

struct TOptions {
    std::string mode;
    std::string host = "127.0.0.1";
    std::string port;
    std::string user;
    std::string password;
    fs::path work;
    fs::path local;
    fs::path serverFile;
    int seconds = 60;
    int maxKiB = 384;
    unsigned seed = 1;
    bool probes = true;
    bool atomic = false; // the engine's upload under a temporary name, then rename
};

// Growth allowed between the start and the end of a soak.
constexpr long kRssSlackKiB = 8 * 1024;
constexpr int kDescriptorSlack = 2;
constexpr int kThreadSlack = 1;
// A new version only every so often: two ages two seconds or more apart never
// share the file age's two-second step, so every version is a change.
constexpr int kMinWriteGapMs = 2200;
constexpr int kMaxWriteGapMs = 10000;
constexpr int kDrainGuardMs = 60000;

const char* const kUsage = "usage: app_driver soak|idle|upload|download --port P --user U --work DIR\n"
                           "       [--server-file PATH] [--local FILE] [--seconds N] [--max-kib K]\n"
                           "       [--seed S] [--host H] [--probes on|off] [--atomic on|off]\n"
                           "       (password from FTP_PASSWORD)\n";

bool ParseOptions(int argc, char** argv, TOptions& options) {
    if (argc < 2)
        return false;
    options.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--host")
            options.host = value;
        else if (name == "--port")
            options.port = value;
        else if (name == "--user")
            options.user = value;
        else if (name == "--work")
            options.work = value;
        else if (name == "--local")
            options.local = value;
        else if (name == "--server-file")
            options.serverFile = value;
        else if (name == "--seconds")
            options.seconds = std::stoi(value);
        else if (name == "--max-kib")
            options.maxKiB = std::stoi(value);
        else if (name == "--seed")
            options.seed = static_cast<unsigned>(std::stoul(value));
        else if (name == "--probes" && (value == "on" || value == "off"))
            options.probes = value == "on";
        else if (name == "--atomic" && (value == "on" || value == "off"))
            options.atomic = value == "on";
        else
            return false;
    }
    const char* password = std::getenv("FTP_PASSWORD");
    options.password = password != nullptr ? password : "";
    return (argc % 2) == 0 && !options.port.empty() && !options.user.empty() && !options.work.empty() &&
           !options.password.empty();
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RandomBytes(std::mt19937_64& generator, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The host dialog filled and confirmed with its OK button, which saves the
// host file that "&Start" reads back; the main window set for an upload of
// the file. The port has no field: it is the FTP client's setting.
void FillJob(const TOptions& options, const fs::path& localFile) {
    Form2->HostName->setText(Q(options.host));
    Form2->UserName->setText(Q(options.user));
    Form2->Password->setText(Q(options.password));
    Form2->Ok->click();
    Data->FTP->Port = options.port;
    Form1->Upload->setChecked(true);
    Form1->LocalDir->setText(Q(localFile.parent_path().string() + "/"));
    Form1->LocalFile->setText(Q(localFile.filename().string()));
    Form1->HostFile->setText(Q(localFile.filename().string()));
}

// "Transfer every 1 Second", "Transfer only if file changed", then "&Start".
void StartTimedUploadWithChangeDetection() {
    Form1->TimeBetweenUploads->setText("1");
    Form1->Second->setChecked(true);
    Form1->Muuttunut->setChecked(true);
    Form1->Start->click();
}

double Percent(double part, double whole) {
    return whole > 0 ? 100.0 * part / whole : 0.0;
}

// ---------------------------------------------------------------- soak

enum class TVersionFate { NotTried, FailedOnly, Uploaded, Replaced };

class TSoak {
public:
    explicit TSoak(const TOptions& options) : options_(options), generator_(options.seed) {}

    void Begin() {
        file_ = options_.work / "local" / "soak.bin";
        fs::create_directories(file_.parent_path());
        WriteVersion();
        FillJob(options_, file_);
        Data->FTP->AtomicUpload = options_.atomic;
        ticks_ = std::make_unique<TTickObserver>();
        ticks_->BeforeTick = [this] { startedWith_ = fates_.size() - 1; };
        ticks_->AfterTick = [this](const TTickRecord& record) { AfterTick(record); };
        StartTimedUploadWithChangeDetection();
        std::cout << "soak: " << options_.seconds << " s, upload every 1 s with change detection"
                  << (options_.atomic ? " under a temporary name, then renamed" : "") << ", status \""
                  << vcl::ToStd(Form1->StatusBar->text()) << "\"" << std::endl;
        ScheduleWrite();
        QTimer::singleShot(options_.seconds * 1000, Qt::PreciseTimer, [this] { BeginDrain(); });
    }

    int Finish() {
        Form1->Stop->click();
        QCoreApplication::processEvents();
        end_ = ReadProcessFigures();
        ticks_.reset();
        return Report();
    }

    std::function<void()> Done;
    std::vector<std::string> boxes; // texts of the message boxes the app showed

private:
    void ScheduleWrite() {
        std::uniform_int_distribution<int> gap(kMinWriteGapMs, kMaxWriteGapMs);
        QTimer::singleShot(gap(generator_), [this] { WriteWhenIdle(); });
    }

    // A version is written between jobs only, so each run has one version to
    // be judged by.
    void WriteWhenIdle(bool last = false) {
        if (draining_ && !last)
            return;
        if (ticks_->InTick() || Form1->JobRunning()) {
            QTimer::singleShot(20, [this, last] { WriteWhenIdle(last); });
            return;
        }
        WriteVersion();
        if (last)
            lastWritten_ = true;
        else
            ScheduleWrite();
    }

    void WriteVersion() {
        std::uniform_int_distribution<std::size_t> size(0, static_cast<std::size_t>(options_.maxKiB) * 1024);
        current_ = RandomBytes(generator_, size(generator_));
        // The program moves the file as it is at a tick: a version rewritten
        // before it could be sent is replaced, not lost.
        if (!fates_.empty() && fates_.back() != TVersionFate::Uploaded)
            fates_.back() = TVersionFate::Replaced;
        fates_.push_back(TVersionFate::NotTried);
        WriteFile(file_, current_);
    }

    void AfterTick(const TTickRecord& record) {
        switch (record.Kind) {
        case TTickKind::Skipped:
            ++skipped_;
            break;
        case TTickKind::WhileBusy:
            ++whileBusy_;
            break;
        case TTickKind::Succeeded:
            Succeeded();
            break;
        case TTickKind::Failed:
            ++failed_;
            ++failureTexts_[record.JobStatus];
            if (fates_[startedWith_] == TVersionFate::NotTried)
                fates_[startedWith_] = TVersionFate::FailedOnly;
            break;
        }
        lastRunSucceeded_ =
            record.Kind == TTickKind::Succeeded || (record.Kind != TTickKind::Failed && lastRunSucceeded_);
        if (draining_)
            DrainStep();
    }

    void Succeeded() {
        ++succeeded_;
        fates_[startedWith_] = TVersionFate::Uploaded;
        if (ReadFile(options_.serverFile) == current_)
            ++contentMatches_;
        else
            ++contentMismatches_;
        if (succeeded_ == 1)
            start_ = ReadProcessFigures();
    }

    // One last version, long after the last outage: the schedule has to
    // carry it by itself. Then the end, once it has arrived.
    void BeginDrain() {
        draining_ = true;
        QTimer::singleShot(kMinWriteGapMs, [this] { WriteWhenIdle(true); });
        QTimer::singleShot(kDrainGuardMs, [this] { End(); });
    }

    void DrainStep() {
        if (!lastWritten_)
            return;
        ++drainTicks_;
        if (fates_.back() == TVersionFate::Uploaded || drainTicks_ >= 10)
            End();
    }

    void End() {
        if (ended_)
            return;
        ended_ = true;
        QTimer::singleShot(0, [this] { Done(); });
    }

    // The version there at "&Start" is the recorded one, not a change.
    std::size_t CountFates(TVersionFate fate) const {
        std::size_t count = 0;
        for (std::size_t i = 1; i < fates_.size(); ++i)
            count += fates_[i] == fate ? 1 : 0;
        return count;
    }

    void PrintCounts(bool finalMatches) const {
        std::cout << "runs made          " << succeeded_ + failed_ << " (succeeded " << succeeded_
                  << ", failed " << failed_ << ")\n"
                  << "runs skipped       " << skipped_ << " (file unchanged)\n";
        if (whileBusy_ > 0)
            std::cout << "ticks during a job " << whileBusy_ << "\n";
        for (const auto& [text, count] : failureTexts_)
            std::cout << "  failure x" << count << ": \"" << text << "\"\n";
        const std::size_t lost = CountFates(TVersionFate::FailedOnly);
        std::cout << "versions written   " << fates_.size() - 1 << " after Start (uploaded "
                  << CountFates(TVersionFate::Uploaded) << ", rewritten before a run could send them "
                  << CountFates(TVersionFate::Replaced) << ", lost after a failed run " << lost
                  << ", never tried " << CountFates(TVersionFate::NotTried) << ")\n";
        std::cout << "content checks     " << contentMatches_ << " of " << succeeded_
                  << " successful runs left the server holding the version they started with\n"
                  << "final content      " << (finalMatches ? "matches" : "DIFFERS") << "\n"
                  << "message boxes      " << boxes.size() << "\n";
        for (const std::string& text : boxes)
            std::cout << "  box: \"" << text << "\"\n";
        std::cout << "process at start   " << Describe(start_) << " (after the first upload)\n"
                  << "process at end     " << Describe(end_) << "\n";
    }

    std::vector<std::string> Faults(bool finalMatches) const {
        std::vector<std::string> faults;
        if (succeeded_ == 0)
            faults.push_back("no run succeeded");
        if (!finalMatches)
            faults.push_back("the server does not hold the last version");
        if (contentMismatches_ > 0)
            faults.push_back("a successful run left other content on the server");
        if (CountFates(TVersionFate::FailedOnly) > 0)
            faults.push_back("a version whose run failed was never sent, though no newer one replaced it");
        if (!lastRunSucceeded_)
            faults.push_back("the schedule did not recover: the last run failed");
        if (end_.RssKiB - start_.RssKiB > kRssSlackKiB)
            faults.push_back("resident memory grew by more than 8 MiB");
        if (end_.Descriptors - start_.Descriptors > kDescriptorSlack)
            faults.push_back("descriptors grew");
        if (end_.Threads - start_.Threads > kThreadSlack)
            faults.push_back("threads grew");
        return faults;
    }

    int Report() const {
        const bool finalMatches = ReadFile(options_.serverFile) == current_;
        PrintCounts(finalMatches);
        const std::vector<std::string> faults = Faults(finalMatches);
        for (const std::string& fault : faults)
            std::cout << "FAULT: " << fault << "\n";
        std::cout << "soak " << (faults.empty() ? "passed" : "FAILED") << std::endl;
        return faults.empty() ? 0 : 1;
    }

    TOptions options_;
    std::mt19937_64 generator_;
    fs::path file_;
    // Only the newest content is kept: no version is written while a tick
    // runs, so it is the one the running tick started with.
    std::string current_;
    std::vector<TVersionFate> fates_;
    std::size_t startedWith_ = 0;
    std::unique_ptr<TTickObserver> ticks_;
    int succeeded_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
    int whileBusy_ = 0;
    int contentMatches_ = 0;
    int contentMismatches_ = 0;
    bool lastRunSucceeded_ = false;
    std::map<std::string, int> failureTexts_;
    bool draining_ = false;
    bool lastWritten_ = false;
    bool ended_ = false;
    int drainTicks_ = 0;
    TProcessFigures start_;
    TProcessFigures end_;
};

int RunSoak(const TOptions& options) {
    TSoak soak(options);
    vcl::SetMessageBoxPresenter([&soak](const vcl::TMessageRequest& box) { soak.boxes.push_back(box.Text); });
    soak.Done = [] { QCoreApplication::exit(0); };
    QTimer::singleShot(0, [&soak] { soak.Begin(); });
    vcl::TApplication::exec();
    return soak.Finish();
}

// ---------------------------------------------------------------- idle

// The schedule on and nothing to do: change detection skips every tick.
int RunIdle(const TOptions& options) {
    const fs::path file = options.work / "local" / "idle.bin";
    fs::create_directories(file.parent_path());
    WriteFile(file, "unchanged");
    int boxes = 0;
    vcl::SetMessageBoxPresenter([&boxes](const vcl::TMessageRequest&) { ++boxes; });
    TTickObserver* ticks = nullptr;
    std::map<TTickKind, int> kinds;
    double cpu0 = 0;
    double wall0 = 0;
    int ticks0 = 0;
    QTimer::singleShot(0, [&] {
        FillJob(options, file);
        ticks = new TTickObserver;
        ticks->AfterTick = [&](const TTickRecord& record) {
            ++kinds[record.Kind];
            if (ticks0 == 0) { // the window opens after the first tick
                ticks0 = ticks->Ticks();
                kinds.clear();
                cpu0 = CpuSeconds();
                wall0 = WallSeconds();
                QTimer::singleShot(options.seconds * 1000, Qt::PreciseTimer,
                                   [] { QCoreApplication::exit(0); });
            }
        };
        StartTimedUploadWithChangeDetection();
    });
    vcl::TApplication::exec();
    const double cpu = CpuSeconds() - cpu0;
    const double wall = WallSeconds() - wall0;
    const int windowTicks = ticks->Ticks() - ticks0;
    delete ticks;
    std::cout << "idle: " << wall << " s of a timed upload every 1 s with change detection, file unchanged\n"
              << "ticks " << windowTicks << ", skipped " << kinds[TTickKind::Skipped] << ", runs "
              << kinds[TTickKind::Succeeded] + kinds[TTickKind::Failed] << ", message boxes " << boxes << "\n"
              << "cpu " << cpu << " s = " << Percent(cpu, wall) << " % of one core\n"
              << "figures: cpu_percent=" << Percent(cpu, wall) << " ticks=" << windowTicks
              << " skipped=" << kinds[TTickKind::Skipped] << std::endl;
    return kinds[TTickKind::Skipped] == windowTicks && windowTicks > 0 ? 0 : 1;
}

// ---------------------------------------------------------------- upload

// "&Transfer now" on a large file, with the paints counted while the job
// runs and, with the probes on, the event loop's longest stall and the
// longest stretch without input. The probes wake the loop every few
// milliseconds, which hides a loop that would sleep too long: rates are taken
// with them off.
int RunTransfer(const TOptions& options, bool upload) {
    int boxes = 0;
    vcl::SetMessageBoxPresenter([&boxes](const vcl::TMessageRequest&) { ++boxes; });
    std::string status;
    double cpu = 0;
    double wall = 0;
    int barPaints = 0;
    int allPaints = 0;
    double paintGap = 0;
    double loopGap = -1;
    double inputGap = -1;
    QTimer::singleShot(0, [&] {
        FillJob(options, options.local);
        if (!upload)
            Form1->Download->setChecked(true);
        Form1->LocalFileExit(Form1->LocalFile); // as leaving the field does: the bar's range
        TPaintCounter paints(Form1->ProgressBar);
        std::unique_ptr<TLoopProbe> probe;
        std::unique_ptr<TInputProbe> input;
        if (options.probes) {
            probe = std::make_unique<TLoopProbe>(10);
            input = std::make_unique<TInputProbe>(Form1, 5);
        }
        const double cpu0 = CpuSeconds();
        const double wall0 = WallSeconds();
        Form1->Upload_NOW_Button->click();
        cpu = CpuSeconds() - cpu0;
        wall = WallSeconds() - wall0;
        status = vcl::ToStd(Form1->StatusBar->text());
        barPaints = paints.TargetPaints();
        allPaints = paints.AllPaints();
        paintGap = paints.LongestGapSeconds();
        if (options.probes) {
            loopGap = probe->LongestGapSeconds();
            inputGap = input->LongestGapSeconds();
        }
        QCoreApplication::exit(0);
    });
    vcl::TApplication::exec();
    const double mib = static_cast<double>(fs::file_size(options.local)) / (1024.0 * 1024.0);
    std::cout << (upload ? "upload: " : "download: ") << mib << " MiB in " << wall << " s (" << mib / wall
              << " MiB/s), status \"" << status << "\", message boxes " << boxes << "\n"
              << "cpu " << cpu << " s = " << Percent(cpu, wall) << " % of one core\n"
              << "paints: progress bar " << barPaints / wall << "/s, all widgets " << allPaints / wall
              << "/s, longest stretch without a paint " << paintGap * 1000 << " ms\n";
    if (options.probes)
        std::cout << "event loop: longest gap between 10 ms probe ticks " << loopGap * 1000
                  << " ms, longest stretch without input handled " << inputGap * 1000 << " ms\n";
    std::cout << "figures: cpu_percent=" << Percent(cpu, wall) << " seconds=" << wall
              << " mib_per_s=" << mib / wall << " bar_paints_per_s=" << barPaints / wall
              << " all_paints_per_s=" << allPaints / wall << " paint_gap_ms=" << paintGap * 1000
              << " loop_gap_ms=" << loopGap * 1000 << " input_gap_ms=" << inputGap * 1000 << std::endl;
    return status.rfind(upload ? "Upload completed." : "Download completed.", 0) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    TOptions options;
    try {
        if (!ParseOptions(argc, argv, options)) {
            std::cerr << kUsage;
            return 2;
        }
    } catch (const std::exception&) {
        std::cerr << kUsage;
        return 2;
    }
    fs::create_directories(options.work);
    std::cout << std::fixed << std::setprecision(2);
    // The program's own start, with its files in the work directory.
    vcl::TApplication application(argc, argv);
    vcl::SetApplicationTitle("Cadensend");
    vcl::SetExeDirectory(options.work.string());
    CreateApplicationObjects();
    Form1->show();
    int result = 2;
    if (options.mode == "soak")
        result = RunSoak(options);
    else if (options.mode == "idle")
        result = RunIdle(options);
    else if ((options.mode == "upload" || options.mode == "download") && !options.local.empty())
        result = RunTransfer(options, options.mode == "upload");
    else
        std::cerr << kUsage;
    DestroyApplicationObjects();
    return result;
}
