// The user's service manager (systemd --user) as its D-Bus API offers it on
// the session bus: org.freedesktop.systemd1, Manager.StartUnit and StopUnit
// with the mode "replace", as "systemctl --user start|stop" ask it, and
// ListUnitsByPatterns for the units' states. Nothing here waits.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <string>
#include <vector>

class TServiceManager : public QObject {
public:
    explicit TServiceManager(const QDBusConnection& bus, QObject* parent = nullptr);

    // ok, or why the manager refused or did not answer. The answer comes
    // through the event loop; none comes after this object has gone.
    using TDone = std::function<void(bool ok, const std::string& error)>;
    void StartUnit(const std::string& unit, TDone done);
    void StopUnit(const std::string& unit, TDone done);

    // The state of each unit as "systemctl --user is-active" names it
    // ("active", "inactive", "failed", ...), asked in one ListUnitsByPatterns
    // call; a unit the manager has not loaded is "inactive". Every state is
    // "unknown" when no manager answers: none runs, or it took longer than
    // timeoutMs (timedOut). Like the others, the answer comes through the
    // event loop; a manager is never started by asking.
    enum class TAnswer { Answered, NoManager, TimedOut };
    using TStates = std::function<void(TAnswer answer, const std::vector<std::string>& states)>;
    void UnitStates(const std::vector<std::string>& units, int timeoutMs, TStates done);

private:
    void Call(const char* method, const std::string& unit, TDone done);

    QDBusConnection bus_;
};
