// The SSH agent of a login: the connection to it and the key it offers next.
#pragma once

#include <libssh2.h>

struct TSshAgent {
    LIBSSH2_AGENT* agent = nullptr;
    libssh2_agent_publickey* identity = nullptr;
    int offered = 0;
    bool rsaRefused = false;
    TSshAgent() = default;
    TSshAgent(const TSshAgent&) = delete;
    TSshAgent& operator=(const TSshAgent&) = delete;
    ~TSshAgent() {
        if (agent != nullptr) {
            libssh2_agent_disconnect(agent);
            libssh2_agent_free(agent);
        }
    }
};
