// Notices shown by the desktop's notification service (the freedesktop.org
// org.freedesktop.Notifications interface on the session bus). Where no such
// service runs, or the call fails, the caller's fall-back shows the notice
// instead.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

struct TNoticeText {
    QString Summary;
    QString Body;
    // A failing job, or one that goes in plain text: the balloon's warning icon.
    bool Warning = false;
};

class TDesktopNotifier : public QObject {
public:
    explicit TDesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // A notice of the same non-zero topic replaces the one shown before it
    // (a job that works again replaces the notice of its failure), where the
    // service has not closed that one yet. The fall-back runs at most once,
    // from the event loop or at once.
    void Show(const TNoticeText& notice, int topic, std::function<void()> fallBack);

    // Whether a notification service runs or can be started on the bus.
    bool ServiceThere() const;

    // Notices the service has not answered yet.
    int Unanswered() const { return unanswered_; }

private:
    void Send(const TNoticeText& notice, int topic, bool markup, const std::function<void()>& fallBack);

    QDBusConnection bus_;
    std::map<int, unsigned> shownByTopic_;
    int unanswered_ = 0;
};
