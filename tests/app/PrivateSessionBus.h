// A D-Bus session bus of the test's own (dbus-daemon, killed with the test),
// and a notification service on it that records each Notify call and
// answers as a test tells it to.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <signal.h>
#include <sys/prctl.h>

#include <string>
#include <vector>

namespace apptest {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (daemon_.waitForStarted(30000) && daemon_.waitForReadyRead(30000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(30000);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool Running() const { return !address_.isEmpty(); }
    // For a program of another process that is to use this bus.
    const QString& Address() const { return address_; }

    // A connection of its own to the bus, as another program would have.
    QDBusConnection Connect() {
        const QString name = QString("test-bus-%1").arg(names_.size());
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    std::vector<QString> names_;
};

struct NotifyCall {
    QString appName;
    unsigned replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

class NotificationRecorder : public QDBusVirtualObject {
public:
    // Owns org.freedesktop.Notifications on the connection; false when the
    // name or the object could not be had.
    bool Serve(QDBusConnection connection) {
        connection_ = connection;
        return connection.registerVirtualObject("/org/freedesktop/Notifications", this) &&
               connection.registerService("org.freedesktop.Notifications");
    }

    QStringList capabilities{"body"};
    bool failNotify = false;
    std::vector<NotifyCall> calls;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        if (message.member() == "GetCapabilities") {
            connection.send(message.createReply(QVariant(capabilities)));
        } else if (message.member() == "Notify" && args.size() == 8) {
            calls.push_back({args[0].toString(), args[1].toUInt(), args[2].toString(), args[3].toString(),
                             args[4].toString(), args[5].toStringList(), Hints(args[6]), args[7].toInt()});
            if (failNotify)
                connection.send(message.createErrorReply("org.freedesktop.DBus.Error.Failed", "refused"));
            else
                connection.send(
                    message.createReply(QVariant::fromValue(static_cast<unsigned>(calls.size()))));
        } else {
            connection.send(
                message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "no such method"));
        }
        return true;
    }

    QString introspect(const QString&) const override { return {}; }

private:
    static QVariantMap Hints(const QVariant& value) {
        QVariantMap hints;
        value.value<QDBusArgument>() >> hints;
        return hints;
    }

    QDBusConnection connection_{QString()};
};

} // namespace apptest
