#include "keyring.h"

#include "filelocations.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <utility>

namespace keyring {

namespace {

constexpr const char* kService = "cadensend";
constexpr const char* kSecretService = "org.freedesktop.secrets";
constexpr const char* kSecretPath = "/org/freedesktop/secrets";
constexpr const char* kSecretInterface = "org.freedesktop.Secret.Service";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";

using TAttributes = QMap<QString, QString>;
using TPaths = QList<QDBusObjectPath>;

int& Pending() {
    static int pending = 0;
    return pending;
}

QString KeyOf(const std::string& host, const std::string& user) {
    return QString::fromLocal8Bit(user + "@" + host);
}

std::string Text(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// A job of its own keeps its password apart from the program's job and from
// the other jobs, even for the same user and host.
QString ServiceOf(const std::string& ownJob) {
    return QString::fromLatin1(kService) + (ownJob.empty() ? QString() : "/" + QString::fromLatin1(ownJob));
}

// A key file's passphrase is an entry beside the passwords, "key FILE".
QString KeyOfKeyFile(const std::string& keyFile) {
    return "key " + QString::fromLocal8Bit(keyFile);
}

template <class TJob> TJob* NewEntryJob(const QString& key, const std::string& ownJob = FileLocations().Job) {
    auto* job = new TJob(ServiceOf(ownJob));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    ++Pending();
    QObject::connect(job, &QKeychain::Job::finished, job, [] { --Pending(); });
    return job;
}

template <class TJob>
TJob* NewJob(const std::string& host, const std::string& user,
             const std::string& ownJob = FileLocations().Job) {
    return NewEntryJob<TJob>(KeyOf(host, user), ownJob);
}

// The keychain library labels every entry with the service's name alone; the
// desktop's keyring window lists entries by label, so each says whose
// password it holds. A failure leaves the entry as it is, still found by its
// attributes.
void SetLabel(QDBusConnection bus, const QString& item, const QString& label) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSecretService, item, "org.freedesktop.DBus.Properties", "Set");
    call << QString(kItemInterface) << QString("Label") << QVariant::fromValue(QDBusVariant(label));
    ++Pending();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* done) {
        --Pending();
        done->deleteLater();
    });
}

void Relabel(const QString& service, const QString& key, const std::string& ownJob) {
    static const QMetaType registered = qDBusRegisterMetaType<TAttributes>();
    (void)registered;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage search =
        QDBusMessage::createMethodCall(kSecretService, kSecretPath, kSecretInterface, "SearchItems");
    search << QVariant::fromValue(TAttributes{{"server", service}, {"user", key}});
    const QString label =
        "Cadensend: " + key + (ownJob.empty() ? QString() : " (job " + QString::fromLocal8Bit(ownJob) + ")");
    ++Pending();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(search));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [bus, label](QDBusPendingCallWatcher* done) {
                         --Pending();
                         done->deleteLater();
                         const QDBusPendingReply<TPaths, TPaths> found = *done;
                         if (found.isError())
                             return;
                         for (const QDBusObjectPath& item : found.argumentAt<0>())
                             SetLabel(bus, item.path(), label);
                     });
}

void Store(QObject* context, QKeychain::WritePasswordJob* job, const std::string& ownJob,
           const std::string& secret, TStoreDone done) {
    job->setTextData(QString::fromLocal8Bit(secret));
    QObject::connect(job, &QKeychain::Job::finished, job, [job, ownJob] {
        if (job->error() == QKeychain::NoError)
            Relabel(job->service(), job->key(), ownJob);
    });
    QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job* finished) {
        done(finished->error() == QKeychain::NoError, Text(finished->errorString()));
    });
    job->start();
}

void Fetch(QObject* context, QKeychain::ReadPasswordJob* job, TFetchDone done) {
    QObject::connect(job, &QKeychain::Job::finished, context, [done, job] {
        if (job->error() == QKeychain::NoError)
            done(TFetchResult::Found, Text(job->textData()), "");
        else if (job->error() == QKeychain::EntryNotFound)
            done(TFetchResult::NotFound, "", "");
        else
            done(TFetchResult::Failed, "", Text(job->errorString()));
    });
    job->start();
}

// An entry that is not stored counts as forgotten.
void Forget(QObject* context, QKeychain::DeletePasswordJob* job, TStoreDone done) {
    QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job* finished) {
        const bool ok =
            finished->error() == QKeychain::NoError || finished->error() == QKeychain::EntryNotFound;
        done(ok, ok ? "" : Text(finished->errorString()));
    });
    job->start();
}

} // namespace

std::string Unavailable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (daemon == nullptr)
        return "There is no desktop session bus (D-Bus) to reach a keyring through.";
    if (daemon->isServiceRegistered(kSecretService).value())
        return "";
    const QDBusReply<QStringList> startable = daemon->activatableServiceNames();
    if (startable.isValid() && startable.value().contains(kSecretService))
        return "";
    return "No keyring (Secret Service, such as GNOME Keyring or KWallet) runs in this desktop session.";
}

void StorePassword(QObject* context, const std::string& host, const std::string& user,
                   const std::string& password, TStoreDone done) {
    StoreJobPassword(context, FileLocations().Job, host, user, password, std::move(done));
}

void StoreJobPassword(QObject* context, const std::string& ownJob, const std::string& host,
                      const std::string& user, const std::string& password, TStoreDone done) {
    Store(context, NewJob<QKeychain::WritePasswordJob>(host, user, ownJob), ownJob, password,
          std::move(done));
}

void StorePassphrase(QObject* context, const std::string& keyFile, const std::string& passphrase,
                     TStoreDone done) {
    Store(context, NewEntryJob<QKeychain::WritePasswordJob>(KeyOfKeyFile(keyFile)), FileLocations().Job,
          passphrase, std::move(done));
}

void FetchPassword(QObject* context, const std::string& host, const std::string& user, TFetchDone done) {
    Fetch(context, NewJob<QKeychain::ReadPasswordJob>(host, user), std::move(done));
}

void FetchPassphrase(QObject* context, const std::string& keyFile, TFetchDone done) {
    Fetch(context, NewEntryJob<QKeychain::ReadPasswordJob>(KeyOfKeyFile(keyFile)), std::move(done));
}

void ForgetPassword(QObject* context, const std::string& host, const std::string& user, TStoreDone done) {
    Forget(context, NewJob<QKeychain::DeletePasswordJob>(host, user), std::move(done));
}

void ForgetPassphrase(QObject* context, const std::string& keyFile, TStoreDone done) {
    Forget(context, NewEntryJob<QKeychain::DeletePasswordJob>(KeyOfKeyFile(keyFile)), std::move(done));
}

bool WaitForKeyring(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (Pending() > 0) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        // Not a QEventLoop of its own: one started after the application was
        // told to exit would return at once, and the wait would spin.
        QTimer bound;
        bound.setSingleShot(true);
        bound.start(static_cast<int>(std::min<qint64>(left, 50)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace keyring
