// The holder's side of the talk between two starts on one settings file: a
// Unix socket at a path of the user's own, mode 0600, on which every
// connection sends one line and gets one line back. Plain sockets on Qt's
// loop: a run without windows maps no network library for it.
#pragma once

#include <QObject>

#include <functional>
#include <string>

class QSocketNotifier;

class TLocalLineServer : public QObject {
public:
    // The answer to a line, both without their line feed.
    using TAnswer = std::function<std::string(const std::string& line)>;

    explicit TLocalLineServer(TAnswer answer, QObject* parent = nullptr);
    ~TLocalLineServer() override;
    TLocalLineServer(const TLocalLineServer&) = delete;
    TLocalLineServer& operator=(const TLocalLineServer&) = delete;

    // Listens at path, in place of any socket file left there; false with
    // the reason in error.
    bool Listen(const std::string& path, std::string& error);

private:
    void Accept();
    void Read(int fd, QSocketNotifier* notifier, std::string& line);

    TAnswer answer_;
    int fd_ = -1;
    std::string path_;
    QSocketNotifier* notifier_ = nullptr;
};
