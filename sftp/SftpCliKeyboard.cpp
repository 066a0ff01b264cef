// Keyboard-interactive login, as servers that check passwords through PAM
// offer it: each round of questions is judged, and only a round that asks
// for the password alone gets it, once per attempt; other rounds are
// answered empty, so that the server refuses and nothing secret was sent.
#include "SftpCli.h"

#include "SshKeyboardPrompts.h"

#include <libssh2.h>

#include <cstdlib>
#include <cstring>

namespace {

char* Copy(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(AnswerRound) {
    (void)name;
    (void)name_len;
    (void)instruction;
    (void)instruction_len;
    auto* client = static_cast<TCustomSftpCli*>(*abstract);
    std::vector<TKeyboardPrompt> asked;
    for (int i = 0; i < num_prompts; ++i)
        asked.push_back({std::string(prompts[i].text, prompts[i].length), prompts[i].echo != 0});
    const std::string* password = client->KeyboardAnswer(asked);
    for (int i = 0; i < num_prompts; ++i) {
        // The library frees each answer with the allocator it was given (the C one).
        responses[i].text = Copy(password != nullptr ? *password : "");
        responses[i].length =
            responses[i].text != nullptr && password != nullptr ? static_cast<unsigned>(password->size()) : 0;
    }
}

} // namespace

const std::string* TCustomSftpCli::KeyboardAnswer(const std::vector<TKeyboardPrompt>& prompts) {
    const TKeyboardJudgement judged = JudgeKeyboardPrompts(prompts);
    if (!judged.answerWithPassword) {
        if (!judged.refusal.empty() && keyboardRefusal_.empty())
            keyboardRefusal_ = judged.refusal;
        return nullptr;
    }
    // A second question for it in one attempt means the first answer was wrong.
    if (keyboardPasswordSent_)
        return nullptr;
    keyboardPasswordSent_ = true;
    Trace("! keyboard-interactive: the server asks for the password");
    return &PassWord;
}

void TCustomSftpCli::DriveKeyboard() {
    const int rc = libssh2_userauth_keyboard_interactive_ex(
        session_, UserName.c_str(), static_cast<unsigned>(UserName.size()), &AnswerRound);
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return;
    if (rc == 0) {
        Tried(keyboardPasswordSent_ ? "the password by keyboard-interactive (accepted)"
                                    : "keyboard-interactive (accepted without a question)");
        SetState(sftpOpeningChannel);
        return;
    }
    if (peerClosed_) {
        Fail(sftpErrorConnectionLost, ConnectionLostText());
        return;
    }
    if (!keyboardRefusal_.empty())
        Tried("keyboard-interactive (not answered: " + keyboardRefusal_ + ")");
    else
        Tried(keyboardPasswordSent_ ? "the password by keyboard-interactive (refused)"
                                    : "keyboard-interactive (refused)");
    authStep_ = authPassword;
    NextAuthentication();
}
