#pragma once

// The proof that a test server started by a harness serves: a connection of
// our own, made from the server's network namespace, and its greeting.

#include <chrono>
#include <string>

// True when host:port (numeric IPv4 or IPv6) accepts a connection and, with
// wantGreeting, sends a line starting "220" before the deadline. Under
// implicit TLS a greeting comes only after a handshake, so the accepted
// connection is all there is to see. With greetingHas, the greeting must
// hold that text too: a server that lost its port to another test's still
// sees that one answer there. On false *error says what was seen.
bool ServerAnswers(const std::string& netns, const std::string& host, int port, bool wantGreeting,
                   std::chrono::steady_clock::time_point deadline, std::string* error,
                   const std::string& greetingHas = "");
