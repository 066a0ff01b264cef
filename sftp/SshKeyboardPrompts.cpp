#include "SshKeyboardPrompts.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Shown(const std::string& text) {
    std::string out;
    for (const char c : text.substr(0, 80))
        out.push_back(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F ? c : '?');
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return "\"" + out + "\"";
}

// "Password:", "user@host's password:", "Passwort:"; not "Passcode:" or a
// key's "Passphrase:", which want another secret.
bool AsksForPassword(const std::string& text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("passw") != std::string::npos;
}

} // namespace

TKeyboardJudgement JudgeKeyboardPrompts(const std::vector<TKeyboardPrompt>& prompts) {
    TKeyboardJudgement judged;
    if (prompts.empty())
        return judged;
    if (prompts.size() > 1) {
        std::string asked;
        for (const TKeyboardPrompt& prompt : prompts)
            asked += (asked.empty() ? "" : ", ") + Shown(prompt.text);
        judged.refusal =
            "the server asked " + std::to_string(prompts.size()) + " questions at once: " + asked;
        return judged;
    }
    const TKeyboardPrompt& prompt = prompts.front();
    if (!AsksForPassword(prompt.text)) {
        judged.refusal = "the server asked " + Shown(prompt.text) + ", not for the password";
        return judged;
    }
    if (prompt.echo) {
        judged.refusal = "the server's question " + Shown(prompt.text) + " would show the password as typed";
        return judged;
    }
    judged.answerWithPassword = true;
    return judged;
}
