#pragma once

// A client pointed at a test's own SFTP server: its address, its account,
// the known_hosts naming its key (or the file given), no agent, so that the
// login tried is only what the test sets.

#include "SftpClient.h"
#include "support/TestSftpServer.h"

#include <filesystem>
#include <string>

inline void PointAt(TSftpClient& client, const TestSftpServer& server,
                    const std::filesystem::path& knownHosts = {}) {
    client.HostName = server.Host();
    client.Port = std::to_string(server.Port());
    client.UserName = server.User();
    client.PassWord = server.Password();
    client.KnownHostsFiles = {(knownHosts.empty() ? server.KnownHosts() : knownHosts).string()};
    client.UseAgent = false;
    client.Timeout = 20;
}
