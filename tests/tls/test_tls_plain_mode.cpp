// Without StartTls a TTlsWSocket is the plain socket: the FTP client can use
// it for every connection and turn TLS on only where it is wanted.
#include "TlsTestFixture.h"

#include <gtest/gtest.h>

using namespace sockettest;

namespace {

// Connects a pair, sends both ways, closes from the client; the events of
// the two ends and what each received.
template <typename Socket> std::vector<std::string> PlainExchange() {
    EventLog clientLog, serverLog;
    TWSocket listener(nullptr);
    Socket client(nullptr), server(nullptr);
    clientLog.Attach(client);
    serverLog.Attach(server);
    if (!ConnectPair(listener, client, server))
        return {"no connection"};
    Collector atClient, atServer;
    atClient.Attach(client);
    atServer.Attach(server);
    const std::string upload = tlstest::Pattern(70000, 1);
    client.Send(upload.data(), static_cast<int>(upload.size()));
    server.SendText("226 done\r\n");
    RunUntil([&] { return atServer.Text.size() >= upload.size() && atClient.Text.size() >= 10; });
    client.Close();
    RunUntil([&] { return server.GetState() == wsClosed; });
    std::vector<std::string> result = clientLog.Events;
    result.push_back("--");
    result.insert(result.end(), serverLog.Events.begin(), serverLog.Events.end());
    result.push_back(atServer.Text == upload ? "upload intact" : "upload damaged");
    result.push_back(atClient.Text);
    return result;
}

TEST(PlainMode, BehavesAsTheSocketItDerivesFrom) {
    const std::vector<std::string> plain = PlainExchange<TWSocket>();
    const std::vector<std::string> tls = PlainExchange<TTlsWSocket>();
    EXPECT_EQ(tls, plain);
    EXPECT_NE(std::find(plain.begin(), plain.end(), "upload intact"), plain.end());
}

} // namespace
