// The password answers one unseen question that asks for a password, and
// nothing else a keyboard-interactive server may ask.
#include "SshKeyboardPrompts.h"

#include <gtest/gtest.h>

namespace {

TEST(SshKeyboardPrompts, ThePasswordGoesOnlyToAQuestionForItAlone) {
    const struct {
        const char* name;
        std::vector<TKeyboardPrompt> prompts;
        bool answered;
        const char* refusal; // a part of it
    } cases[] = {
        {"PAM's prompt", {{"Password: ", false}}, true, ""},
        {"OpenSSH's own", {{"cadensend@host's password: ", false}}, true, ""},
        {"German PAM", {{"Passwort: ", false}}, true, ""},
        {"information only", {}, false, ""},
        {"one-time code", {{"Verification code: ", false}}, false, "asked \"Verification code:\", not for"},
        {"key passphrase", {{"Passphrase: ", false}}, false, "not for the password"},
        {"echoed", {{"Password: ", true}}, false, "would show the password"},
        {"two at once", {{"Password: ", false}, {"Password: ", false}}, false, "2 questions at once"},
        {"control bytes shown as ?", {{"Code\x1b[2J: ", false}}, false, "\"Code?[2J:\""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const TKeyboardJudgement judged = JudgeKeyboardPrompts(row.prompts);
        EXPECT_EQ(judged.answerWithPassword, row.answered);
        EXPECT_NE(judged.refusal.find(row.refusal), std::string::npos) << judged.refusal;
        EXPECT_EQ(judged.refusal.empty(), std::string(row.refusal).empty()) << judged.refusal;
    }
}

} // namespace
