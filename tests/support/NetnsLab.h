#pragma once

// A small network of namespaces around one test, made and removed by
// tools/netns-lab.sh:
//
//   Nat:  client -- router -- server. The router masquerades the client's
//         connections and is its default route; the server has no route to
//         the client's network, so it cannot connect to the client.
//   Link: client -- server over one veth pair, optionally shaped to a rate
//         in both directions, whose server end can be taken down and up.
//
// Names are unique to the process and the object, so parallel tests never
// meet. The destructor removes the lab (and ends anything still running in
// it), also when the test failed; a lab left by a test killed outright is
// removed by the next Up anywhere once its process has gone.

#include "support/ChildProcess.h"
#include "support/ServerPlacement.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

enum class LabTopology { Nat, Link };
enum class LabRole { Client, Router, Server };
// Packets arriving at a namespace from the lab's link, or leaving it by it.
enum class LabDirection { In, Out };

class NetnsLab {
public:
    NetnsLab() = default;
    ~NetnsLab();

    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // False, with *why, when this machine does not let the test make network
    // namespaces at all (not root, or the kernel or a container forbids it).
    static bool NamespacesAvailable(std::string* why);

    // rate: a tc rate such as "100mbit" for Link; empty for an unshaped link.
    // On failure nothing is left and *error says why.
    bool Up(LabTopology topology, std::string* error, const std::string& rate = "");
    void Down();

    std::string Namespace(LabRole role) const;
    // The client's and the server's address; the router's on the server's side.
    std::string Address(LabRole role) const;
    // The router's address on the client's side (Nat only).
    std::string RouterLanAddress() const;

    // Takes one end of the server's link down or up: the server's end, or
    // with Client the other one (the client's in Link, the router's in Nat).
    // With the server's end down the client sees silence, not a refusal.
    bool TakeLinkDown(std::string* error, LabRole end = LabRole::Server);
    bool BringLinkUp(std::string* error, LabRole end = LabRole::Server);

    // Link only: both directions shaped to rate from now on, as Up's rate
    // does; an empty rate removes the shaping.
    bool Shape(const std::string& rate, std::string* error);
    // The client's or the server's namespace drops, unanswered, everything
    // that goes one way over its end of the link, until RestoreTraffic.
    bool DropOneWay(LabRole end, LabDirection direction, std::string* error);
    bool RestoreTraffic(LabRole end, std::string* error);

    // Runs argv inside the role's namespace; see RunChild.
    ChildResult Run(LabRole role, const std::vector<std::string>& argv,
                    const std::vector<std::string>& extraEnvironment, std::chrono::seconds hangGuard) const;
    // An IPv4 socket of the given type in the role's namespace; -1 with *error.
    int Socket(LabRole role, int type, std::string* error) const;
    // Where to start a test FTP server: the server's namespace and address.
    ServerPlacement ServerSide(const std::string& passivePorts = "") const;

private:
    bool RunScript(const std::vector<std::string>& arguments, std::string* error) const;
    bool SetLink(const char* state, LabRole end, std::string* error);
    std::string Value(const std::string& key) const;

    std::string prefix_;
    std::filesystem::path dir_;
    std::map<std::string, std::string> env_;
};
