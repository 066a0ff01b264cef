// Runs of the program as main() makes them (StartApplication with its file
// locations, EndApplication), any number per test, in a temporary folder
// with a home of its own; message boxes are recorded instead of shown.
#pragma once

#include "AppFixture.h"

#include "appstart.h"
#include "filelocations.h"
#include "settingsfile.h"

#include <map>
#include <optional>

namespace apptest {

using TEnv = std::map<std::string, std::string>;

// An environment lookup over a fixed set of variables.
inline TGetEnv LookUpIn(const TEnv& env) {
    return [env](const char* name) -> const char* {
        const auto found = env.find(name);
        return found == env.end() ? nullptr : found->second.c_str();
    };
}

class ProgramRunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("cadensend-run-") + std::to_string(::getpid()) + "-" +
                           info->test_suite_name() + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        home_ = dir_ / "home";
        vcl::SetMessageBoxPresenter([this](const vcl::TMessageRequest& box) { boxes_.push_back(box); });
        vcl::SetQuestionPresenter([this](const vcl::TMessageRequest& box) {
            boxes_.push_back(box);
            return true;
        });
        vcl::SetApplicationTerminated(false);
    }

    void TearDown() override {
        if (running_)
            End();
        ForgetFileLocations();
        vcl::SetMessageBoxPresenter({});
        vcl::SetQuestionPresenter({});
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The locations of an installed program (its folder, /usr/bin, is not
    // the user's) with the given environment; HOME is the test's home unless
    // the environment names another.
    TFileLocations Installed(TEnv env = {}) const {
        env.emplace("HOME", home_.string());
        return ChooseFileLocations("/usr/bin", LookUpIn(env));
    }

    void Start(const TFileLocations& locations) {
        StartApplication(locations);
        running_ = true;
        Settle();
    }

    void End() {
        EndApplication();
        running_ = false;
    }

    // Lets the writes and boxes that wait for the event loop happen.
    static void Settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes_)
            texts.push_back(box.Text);
        return texts;
    }

    fs::path dir_;
    fs::path home_;
    std::vector<vcl::TMessageRequest> boxes_;
    bool running_ = false;
};

} // namespace apptest
