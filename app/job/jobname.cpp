/*
 * Judges a job name character by character against a fixed ASCII set, and words the same rule for
 * a refusal.
 */
#include "jobname.h"

namespace {

// Plain ranges instead of isalnum keep the locale out of it; the bytes of a UTF-8 "é" are refused.
bool IsJobNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

} // namespace

bool IsJobName(const std::string& name) {
    // "." and ".." would pass the character test, but in a path they mean the folder itself and
    // its parent.
    if (name.empty() || name.size() > kMostJobNameLength || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (!IsJobNameCharacter(c))
            return false;
    return true;
}

std::string JobNameRule() {
    return "a job's name is 1 to " + std::to_string(kMostJobNameLength) +
           " letters (a-z, A-Z), digits, '-', '_' and '.', and not '.' or '..'";
}
