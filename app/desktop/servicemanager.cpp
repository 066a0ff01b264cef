#include "servicemanager.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QString>

#include <utility>

namespace {

constexpr const char* kService = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

// A start waits for the manager to queue the job, not for the unit to run;
// a manager that takes longer than this is stuck.
constexpr int kCallTimeoutMs = 15000;

} // namespace

TServiceManager::TServiceManager(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

bool TServiceManager::Answers() const {
    if (!bus_.isConnected() || bus_.interface() == nullptr)
        return false;
    const QDBusReply<bool> owned = bus_.interface()->isServiceRegistered(kService);
    return owned.isValid() && owned.value();
}

void TServiceManager::StartUnit(const std::string& unit, TDone done) {
    Call("StartUnit", unit, std::move(done));
}

void TServiceManager::StopUnit(const std::string& unit, TDone done) {
    Call("StopUnit", unit, std::move(done));
}

void TServiceManager::Call(const char* method, const std::string& unit, TDone done) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
    call << QString::fromStdString(unit) << QString("replace");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [done = std::move(done)](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         const QDBusPendingReply<QDBusObjectPath> reply = *answered;
                         if (reply.isError())
                             done(false, reply.error().message().toStdString());
                         else
                             done(true, "");
                     });
}
