/*
 * Asks the systemd manager on the given bus to start or stop units and to report their active
 * states. Starting and stopping share one call that passes success or the manager's error text to
 * the callback, while UnitStates puts the manager's listing back into the order the caller asked
 * in. Answers come through the event loop, also when the bus is not connected, so a callback does
 * not run before the request has returned. The handlers are tied to this object, and destroying it
 * drops the answers still due.
 */
#include "servicemanager.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QString>

#include <map>
#include <utility>

namespace {

constexpr const char* kService = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

// A start waits for the manager to queue the job, not for the unit to run;
// a manager that takes longer than this is stuck.
constexpr int kCallTimeoutMs = 15000;

// Each unit's active state from ListUnitsByPatterns' a(ssssssouso); false
// when the answer is not of that form.
bool ReadActiveStates(const QDBusMessage& reply, std::map<std::string, std::string>& states) {
    // An error reply fails the first test. The signature is compared before anything is extracted,
    // because the loop below relies on this exact field order.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.signature() != "a(ssssssouso)")
        return false;
    const QDBusArgument units = reply.arguments().at(0).value<QDBusArgument>();
    units.beginArray();
    while (!units.atEnd()) {
        QString name;
        QString description;
        QString load;
        QString active;
        QString sub;
        QString following;
        QDBusObjectPath path;
        uint job = 0;
        QString jobType;
        QDBusObjectPath jobPath;
        units.beginStructure();
        // Only the name and the active state are used, but extraction is sequential: leaving a
        // field out would shift those after it.
        units >> name >> description >> load >> active >> sub >> following >> path >> job >> jobType >>
            jobPath;
        units.endStructure();
        states[name.toStdString()] = active.toStdString();
    }
    units.endArray();
    return true;
}

// Returns one state per requested unit, in the same order. Asked for a.timer and b.timer with only
// a.timer listed as active, it gives "active", "inactive". A unit that is not listed is not loaded
// and so counts as inactive, while an empty state becomes "unknown".
std::vector<std::string> StatesOf(const std::vector<std::string>& units,
                                  const std::map<std::string, std::string>& listed) {
    std::vector<std::string> states;
    for (const std::string& unit : units) {
        const auto found = listed.find(unit);
        states.push_back(found == listed.end()   ? "inactive"
                         : found->second.empty() ? "unknown"
                                                 : found->second);
    }
    return states;
}

} // namespace

TServiceManager::TServiceManager(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

void TServiceManager::StartUnit(const std::string& unit, TDone done) {
    Call("StartUnit", unit, std::move(done));
}

void TServiceManager::StopUnit(const std::string& unit, TDone done) {
    Call("StopUnit", unit, std::move(done));
}

void TServiceManager::Call(const char* method, const std::string& unit, TDone done) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
    // The mode "replace" lets the new job take the place of a conflicting one already queued for
    // the unit.
    call << QString::fromStdString(unit) << QString("replace");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [done = std::move(done)](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         // The job path in the reply is not used. Naming its type still matters: a
                         // reply of any other type counts as an error.
                         const QDBusPendingReply<QDBusObjectPath> reply = *answered;
                         if (reply.isError())
                             done(false, reply.error().message().toStdString());
                         else
                             done(true, "");
                     });
}

void TServiceManager::UnitStates(const std::vector<std::string>& units, int timeoutMs, TStates done) {
    if (!bus_.isConnected()) {
        // Queued, so that done runs after UnitStates has returned, just as with a real reply. The
        // list still has one entry per unit, which lets callers index it without looking at the
        // answer first.
        QMetaObject::invokeMethod(
            this,
            [units, done = std::move(done)] {
                done(TAnswer::NoManager, std::vector<std::string>(units.size(), "unknown"));
            },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, "ListUnitsByPatterns");
    // A bus that would start a manager on demand has one running already.
    call.setAutoStartService(false);
    QStringList patterns;
    // The manager reads these names as glob patterns, but StatesOf looks up the exact text, so a
    // name with a wildcard would come back as inactive.
    for (const std::string& unit : units)
        patterns << QString::fromStdString(unit);
    // The empty first list means no filter by state, so loaded units that are inactive are listed
    // as well.
    call << QStringList() << patterns;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [units, done = std::move(done)](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         std::map<std::string, std::string> listed;
                         const QDBusMessage reply = answered->reply();
                         if (ReadActiveStates(reply, listed)) {
                             done(TAnswer::Answered, StatesOf(units, listed));
                             return;
                         }
                         // NoReply is also what Qt itself reports when timeoutMs runs out. Other
                         // errors, and a reply of an unexpected form, which has no error name,
                         // count as NoManager.
                         const bool late = reply.errorName() == "org.freedesktop.DBus.Error.NoReply" ||
                                           reply.errorName() == "org.freedesktop.DBus.Error.Timeout";
                         done(late ? TAnswer::TimedOut : TAnswer::NoManager,
                              std::vector<std::string>(units.size(), "unknown"));
                     });
}
