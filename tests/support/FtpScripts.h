// The vocabulary the FTP tests write scripts for the fake server in: joining
// pieces of script, the login, the server's errors as one line.
#pragma once

#include "support/FakeFtpServer.h"

#include <string>
#include <vector>

namespace ftptest {

// Pieces of script one after the other: login + transfer + end.
inline std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<Step> Join(const std::vector<std::vector<Step>>& parts) {
    std::vector<Step> all;
    for (const auto& part : parts)
        all = all + part;
    return all;
}

// Greeting, USER, PASS: the client logged in with these credentials.
inline std::vector<Step> LoginScript(const std::string& user = "user",
                                     const std::string& password = "secret") {
    return {Send("220 ready\r\n"), Expect("USER " + user), Send("331 password please\r\n"),
            Expect("PASS " + password), Send("230 logged in\r\n")};
}

// The login, then FEAT refused: what the application sends first, before its
// job's own commands.
inline std::vector<Step> LoginScriptFeatRefused(const std::string& user = "user",
                                                const std::string& password = "secret") {
    std::vector<Step> steps = LoginScript(user, password);
    steps.push_back(Expect("FEAT"));
    steps.push_back(Send("502 FEAT not implemented\r\n"));
    return steps;
}

// PORT answered with 200.
inline std::vector<Step> PortOk() {
    return {Expect("PORT *"), Send("200 PORT ok\r\n")};
}

// What went wrong in a script, for a failure message.
inline std::string ErrorsOf(const FakeFtpServer& server) {
    std::string text;
    for (const std::string& e : server.Errors())
        text += e + "; ";
    return text;
}

} // namespace ftptest
