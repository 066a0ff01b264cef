// The user's service manager (systemd --user) as its D-Bus API offers it on
// the session bus: org.freedesktop.systemd1, Manager.StartUnit and StopUnit
// with the mode "replace", as "systemctl --user start|stop" ask it.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <string>

class TServiceManager : public QObject {
public:
    explicit TServiceManager(const QDBusConnection& bus, QObject* parent = nullptr);

    // Whether a user manager owns its name on the bus now. It is never
    // started by asking, as a bus that would start one has one already.
    bool Answers() const;

    // ok, or why the manager refused or did not answer. The answer comes
    // through the event loop; none comes after this object has gone.
    using TDone = std::function<void(bool ok, const std::string& error)>;
    void StartUnit(const std::string& unit, TDone done);
    void StopUnit(const std::string& unit, TDone done);

private:
    void Call(const char* method, const std::string& unit, TDone done);

    QDBusConnection bus_;
};
