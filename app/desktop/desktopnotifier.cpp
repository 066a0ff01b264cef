/*
 * Shows a notice in two asynchronous D-Bus steps: Show asks the notification service what it can
 * do, then Send submits the notice with its body escaped or left alone. The id the service returns
 * is kept per topic, so that a later notice can take the place of the earlier one. The count of
 * unanswered notices rises once in Show and falls once, on whichever reply ends the notice. The
 * reply handlers are tied to this object, so destroying it drops them together with their
 * fall-backs.
 */
#include "desktopnotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The name the desktop entry and the icon are installed under.
constexpr const char* kAppId = "org.example.cadensend.Cadensend";
constexpr const char* kAppName = "Cadensend";
// -1: as long as the service shows notices by default.
constexpr int kServerDefaultTimeout = -1;
// The urgency hint has to travel as a D-Bus byte, which Qt makes from an unsigned char; an int
// would arrive as another type.
constexpr unsigned char kUrgencyNormal = 1;

QDBusMessage Call(const char* method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// A status text may carry what a server said; it must not become markup.
QString BodyFor(const QString& body, bool markup) {
    // With markup, "<b>" becomes "&lt;b&gt;" and is shown literally; a service without markup
    // would show those escapes themselves, so it gets the plain text.
    return markup ? body.toHtmlEscaped() : body;
}

} // namespace

TDesktopNotifier::TDesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {}

// A service that is not running but can be activated counts as there, since the bus starts it on
// the first call. These lookups block until the bus answers.
bool TDesktopNotifier::ServiceThere() const {
    if (!bus_.isConnected() || bus_.interface() == nullptr)
        return false;
    if (bus_.interface()->isServiceRegistered(kService).value())
        return true;
    const QDBusReply<QStringList> startable = bus_.interface()->activatableServiceNames();
    return startable.isValid() && startable.value().contains(kService);
}

// The service's capabilities first: only one that reads markup in the body
// needs the text escaped.
void TDesktopNotifier::Show(const TNoticeText& notice, int topic, std::function<void()> fallBack) {
    if (!ServiceThere()) {
        if (fallBack)
            fallBack();
        return;
    }
    ++unanswered_;
    auto* asked = new QDBusPendingCallWatcher(bus_.asyncCall(Call("GetCapabilities")), this);
    QObject::connect(asked, &QDBusPendingCallWatcher::finished, this,
                     [this, notice, topic, fallBack](QDBusPendingCallWatcher* watcher) {
                         watcher->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *watcher;
                         if (reply.isError()) {
                             // The notice ends here, so its count is taken back; on success it
                             // stays counted until the reply to Notify.
                             --unanswered_;
                             if (fallBack)
                                 fallBack();
                             return;
                         }
                         Send(notice, topic, reply.value().contains("body-markup"), fallBack);
                     });
}

void TDesktopNotifier::Send(const TNoticeText& notice, int topic, bool markup,
                            const std::function<void()>& fallBack) {
    const auto shown = shownByTopic_.find(topic);
    // If topic 3 was last answered with id 17, its next notice sends 17. Topic 0, or a topic with
    // no answer yet, sends 0, which asks for a new notice.
    const unsigned replaces = topic != 0 && shown != shownByTopic_.end() ? shown->second : 0;
    QVariantMap hints;
    hints["desktop-entry"] = QString(kAppId);
    hints["urgency"] = QVariant::fromValue(kUrgencyNormal);
    QDBusMessage call = Call("Notify");
    // The C++ types form the call's signature, susssasa{sv}i, so the QString wrappers and the
    // unsigned id matter as much as the order.
    call << QString(kAppName) << replaces << QString(kAppId) << notice.Summary << BodyFor(notice.Body, markup)
         << QStringList() << hints << kServerDefaultTimeout;
    auto* sent = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    QObject::connect(sent, &QDBusPendingCallWatcher::finished, this,
                     [this, topic, fallBack](QDBusPendingCallWatcher* watcher) {
                         watcher->deleteLater();
                         --unanswered_;
                         const QDBusPendingReply<unsigned> reply = *watcher;
                         if (reply.isError()) {
                             if (fallBack)
                                 fallBack();
                             return;
                         }
                         if (topic != 0)
                             shownByTopic_[topic] = reply.value();
                     });
}
