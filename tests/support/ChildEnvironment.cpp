/*
 * Merges this process's environment with a caller's changes and turns string lists into the
 * null-ended pointer arrays that exec-style calls take.
 */
#include "support/ChildEnvironment.h"

#include <algorithm>

extern char** environ;

namespace {

std::string KeyOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

bool Named(const std::vector<std::string>& entries, const std::string& key) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& entry) { return KeyOf(entry) == key; });
}

} // namespace

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& dropped) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string key = KeyOf(*entry);
        if (!Named(extra, key) && std::find(dropped.begin(), dropped.end(), key) == dropped.end())
            merged.emplace_back(*entry);
    }
    // Drops affect only inherited entries, so a key in both lists still appears.
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers refer into the strings of words, which must outlive the result and stay unchanged
// while it is used.
std::vector<char*> NullEnded(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}
