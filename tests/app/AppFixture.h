// A fresh set of the program's four objects for each test, with the files
// beside the executable in a temporary directory and message boxes recorded
// instead of shown.
#pragma once

#include "FtpClient.h"
#include "appobjects.h"
#include "datamodule.h"
#include "helppisivu_formi.h"
#include "hosttiedot.h"
#include "jobtexts.h"
#include "paasivu.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/DblClickLabel.h"
#include "vcl/ExeDirectory.h"
#include "vcl/MessageBox.h"
#include "vcl/ProgressBar64.h"
#include "vcl/Timer.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace apptest {

namespace fs = std::filesystem;

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the event loop until the condition holds; false when the hang guard
// runs out first.
inline bool WaitUntil(const std::function<bool()>& condition, int guardMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > guardMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised tests have '/' in their names: keep it out of the
        // path, or the directory removed at the end is only the innermost.
        std::string name = std::string("cadensend-app-") + std::to_string(::getpid()) + "-" +
                           info->test_suite_name() + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        exeDir_ = fs::temp_directory_path() / name;
        fs::remove_all(exeDir_);
        fs::create_directories(exeDir_);
        vcl::SetExeDirectory(exeDir_.string());
        vcl::SetMessageBoxPresenter([this](const vcl::TMessageRequest& box) { boxes_.push_back(box); });
        vcl::SetQuestionPresenter([this](const vcl::TMessageRequest& box) {
            boxes_.push_back(box);
            return answerYes_;
        });
        vcl::SetApplicationTerminated(false);
        CreateApplicationObjects();
    }

    void TearDown() override {
        DestroyApplicationObjects();
        vcl::SetMessageBoxPresenter({});
        vcl::SetQuestionPresenter({});
        vcl::SetExeDirectory("");
        std::error_code ignored;
        fs::remove_all(exeDir_, ignored);
    }

    static std::string Status() { return vcl::ToStd(Form1->StatusBar->text()); }
    static std::string Countdown() { return vcl::ToStd(Form1->Next_Upload->text()); }

    void SaveHostFile(const std::string& host, const std::string& user) {
        WriteBytes(exeDir_ / "hostname.dat", host + "\r\n" + user + "\r\n");
    }

    // Host dialog and main window filled in for a job on the given file.
    static void FillFields(const std::string& host, const std::string& user, const std::string& password,
                           const fs::path& localDir, const std::string& localFile,
                           const std::string& hostFile) {
        Form2->HostName->setText(QString::fromStdString(host));
        Form2->UserName->setText(QString::fromStdString(user));
        Form2->Password->setText(QString::fromStdString(password));
        Form1->LocalDir->setText(QString::fromStdString(localDir.string() + "/"));
        Form1->LocalFile->setText(QString::fromStdString(localFile));
        Form1->HostFile->setText(QString::fromStdString(hostFile));
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_)
            texts.push_back(box.Text);
        return texts;
    }

    fs::path exeDir_;
    std::vector<vcl::TMessageRequest> boxes_; // questions included
    bool answerYes_ = true;                   // to every question
};

} // namespace apptest
