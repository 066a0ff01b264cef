// How known_hosts lines name hosts: lists, and the patterns of marker
// lines (hashed names are met end to end).
#include "SshKnownHostNames.h"

#include <gtest/gtest.h>

namespace {

TEST(KnownHostNames, ListsAndPatterns) {
    EXPECT_EQ(KnownHostName("cam.example.org", 22), "cam.example.org");
    EXPECT_EQ(KnownHostName("::1", 2222), "[::1]:2222");
    const struct {
        const char* field;
        const char* name;
        bool listed;  // KnownHostFieldNames
        bool matches; // KnownHostPatternsMatch
    } cases[] = {
        {"cam.example.org,[10.0.0.5]:2222", "[10.0.0.5]:2222", true, true},
        {"cam.example.org,[10.0.0.5]:2222", "10.0.0.5", false, false},
        {"*.example.org", "cam.example.org", false, true},
        {"*.example.org", "example.org", false, false},
        {"cam?.example.org", "cam1.example.org", false, true},
        {"*.example.org,!gate.example.org", "gate.example.org", false, false},
        {"!gate.example.org,*.example.org", "cam.example.org", false, true},
        {"[127.0.0.*]:*", "[127.0.0.1]:40000", false, true},
        {"[127.0.0.*]:*", "127.0.0.1", false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.field) + " / " + row.name);
        EXPECT_EQ(KnownHostFieldNames(row.field, row.name), row.listed);
        EXPECT_EQ(KnownHostPatternsMatch(row.field, row.name), row.matches);
    }
}

} // namespace
