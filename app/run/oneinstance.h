// One running program per user and settings file. The first start on a
// settings file holds it for its life (instancelock.h); a later windowed
// start on the same file brings the holder's window to the front and ends,
// and a later start without windows or of one job (--once), or a window
// while a run without windows holds the file, is refused with the holder's
// process id. Two
// different settings files run side by side.
#pragma once

#include "instancelock.h"
#include "runoptions.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

class TLocalLineServer;

class TOneInstance : public QObject {
public:
    explicit TOneInstance(QObject* parent = nullptr);

    // Empty when this process holds the settings file now and the program
    // runs. Otherwise the exit code the program ends with at once, having
    // said why (a line on standard error, and a box for a window) or had the
    // holder's window brought to the front. After the application object.
    std::optional<int> Claim(const std::string& settingsPath, const TRunOptions& run);

    // What a later windowed start asks of the holder: its window to the front.
    std::function<void()> OnShowWindow;

private:
    bool Wait(const std::string& folder, const std::string& settingsPath, THolderKind kind, THolder& holder);
    void Listen();
    std::string Answer(const std::string& line);
    int AskToShow(const THolder& holder);
    int Refuse(const THolder& holder, bool window);

    TInstanceLock lock_;
    TLocalLineServer* server_ = nullptr;
    bool window_ = true;
};
