// Which questions of a keyboard-interactive round the password answers: one
// question alone, typed unseen, that asks for a password. Anything else (a
// one-time code, two questions at once, a question whose answer is shown)
// is not answered with it: the password goes to no question that does not
// ask for it.
#pragma once

#include <string>
#include <vector>

struct TKeyboardPrompt {
    std::string text;
    bool echo = false;
};

struct TKeyboardJudgement {
    bool answerWithPassword = false;
    // Why the round is not answered, for the tried text; empty when it is
    // answered or has no question.
    std::string refusal;
};

TKeyboardJudgement JudgeKeyboardPrompts(const std::vector<TKeyboardPrompt>& prompts);
