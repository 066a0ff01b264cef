// The program's lines on standard error as a test reads them: each status
// text behind its local time stamp.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace testfiles {

// The texts of the lines; a line without the time stamp in front is kept
// whole behind "UNSTAMPED: ", so that it shows in a failure.
inline std::vector<std::string> Texts(const std::string& errorOutput) {
    static const std::regex kStamped(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) (.*))");
    std::vector<std::string> texts;
    std::size_t start = 0;
    while (start < errorOutput.size()) {
        const std::size_t end = errorOutput.find('\n', start);
        const std::string line = errorOutput.substr(start, end == std::string::npos ? end : end - start);
        std::smatch parts;
        texts.push_back(std::regex_match(line, parts, kStamped) ? parts[2].str() : "UNSTAMPED: " + line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return texts;
}

inline std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += "  " + text + "\n";
    return joined;
}

} // namespace testfiles
