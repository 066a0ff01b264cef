/*
 * Does the keyring work inside the module: Store, Fetch and Forget each build a QtKeychain job and
 * answer from its finished signal, and a stored entry is afterwards relabelled directly over
 * D-Bus. Each job and asynchronous D-Bus call raises the shared Pending count and lowers it when
 * finished, and Wait runs the event loop until the count is zero. The count is a plain int without
 * a lock, so these functions belong on one thread. The program reaches them through the table that
 * the exported entry function returns.
 */
#include "keyringmodule.h"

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

// The counterpart of the fromLocal8Bit calls that take keys and secrets in. Both directions must
// use the same encoding, or a password with non-ASCII letters would come back changed.
std::string Text(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// A job of its own keeps its password apart from the program's job and from
// the other jobs, even for the same user and host.
QString ServiceOf(const std::string& ownJob) {
    // An empty ownJob gives "cadensend"; a job named "nightly" gives "cadensend/nightly".
    return QString::fromLatin1(kService) + (ownJob.empty() ? QString() : "/" + QString::fromLatin1(ownJob));
}

template <class TJob> TJob* NewEntryJob(const std::string& ownJob, const std::string& key) {
    auto* job = new TJob(ServiceOf(ownJob));
    job->setAutoDelete(true);
    // Without a secret store the job then fails and does not fall back to writing the secret in
    // plain text.
    job->setInsecureFallback(false);
    job->setKey(QString::fromLocal8Bit(key));
    ++Pending();
    // The job is its own context here, so the count falls even when the caller's context object
    // has gone. This connection is made before the caller's, so the finished job is no longer
    // counted when the caller's handler runs.
    QObject::connect(job, &QKeychain::Job::finished, job, [] { --Pending(); });
    return job;
}

// The keychain library labels every entry with the service's name alone; the
// desktop's keyring window lists entries by label, so each says whose
// password it holds. A failure leaves the entry as it is, still found by its
// attributes.
void SetLabel(QDBusConnection bus, const QString& item, const QString& label) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSecretService, item, "org.freedesktop.DBus.Properties", "Set");
    // Properties.Set expects a variant as its third argument; QDBusVariant keeps the label
    // wrapped, where a bare string would be sent with the wrong type.
    call << QString(kItemInterface) << QString("Label") << QVariant::fromValue(QDBusVariant(label));
    ++Pending();
    // The watcher has no parent, so its handler must delete it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* done) {
        --Pending();
        done->deleteLater();
    });
}

void Relabel(const QString& service, const QString& key, const std::string& ownJob) {
    // Qt cannot send the string map as a{ss} until the type is registered; the static does that
    // once, on the first call.
    static const QMetaType registered = qDBusRegisterMetaType<TAttributes>();
    (void)registered;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage search =
        QDBusMessage::createMethodCall(kSecretService, kSecretPath, kSecretInterface, "SearchItems");
    // These attribute names and values must match those the keychain library stored the entry
    // with; otherwise the search finds nothing and the label stays as it was.
    search << QVariant::fromValue(TAttributes{{"server", service}, {"user", key}});
    const QString label =
        "Cadensend: " + key + (ownJob.empty() ? QString() : " (job " + QString::fromLocal8Bit(ownJob) + ")");
    ++Pending();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(search));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [bus, label](QDBusPendingCallWatcher* done) {
                         --Pending();
                         done->deleteLater();
                         // SearchItems answers with two lists, the unlocked items and the locked
                         // ones. Only the first is relabelled.
                         const QDBusPendingReply<TPaths, TPaths> found = *done;
                         if (found.isError())
                             return;
                         for (const QDBusObjectPath& item : found.argumentAt<0>())
                             SetLabel(bus, item.path(), label);
                     });
}

void Store(QObject* context, const std::string& ownJob, const std::string& key, const std::string& secret,
           TStoreDone done) {
    auto* job = NewEntryJob<QKeychain::WritePasswordJob>(ownJob, key);
    job->setTextData(QString::fromLocal8Bit(secret));
    // Connected before the caller's handler, so the relabelling is already counted in Pending when
    // done runs, and a Wait started from there covers it. With the job as context it also happens
    // when the caller's object has gone.
    QObject::connect(job, &QKeychain::Job::finished, job, [job, ownJob] {
        if (job->error() == QKeychain::NoError)
            Relabel(job->service(), job->key(), ownJob);
    });
    QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job* finished) {
        done(finished->error() == QKeychain::NoError, Text(finished->errorString()));
    });
    job->start();
}

void Fetch(QObject* context, const std::string& ownJob, const std::string& key, TFetchDone done) {
    auto* job = NewEntryJob<QKeychain::ReadPasswordJob>(ownJob, key);
    // A missing entry is an ordinary answer and carries no error text; only Failed passes on the
    // keychain's own words.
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
void Forget(QObject* context, const std::string& ownJob, const std::string& key, TStoreDone done) {
    auto* job = NewEntryJob<QKeychain::DeletePasswordJob>(ownJob, key);
    QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job* finished) {
        const bool ok =
            finished->error() == QKeychain::NoError || finished->error() == QKeychain::EntryNotFound;
        done(ok, ok ? "" : Text(finished->errorString()));
    });
    job->start();
}

// An empty text means the keyring can be used. The bus lookups here block until they are answered,
// so they are not counted in Pending.
std::string WhyUnavailable() {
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

bool Wait(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The callers' handlers run inside this loop. If one of them starts another keyring call, the
    // loop waits for that too, within the same time limit.
    while (Pending() > 0) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        // Not a QEventLoop of its own: one started after the application was
        // told to exit would return at once, and the wait would spin.
        QTimer bound;
        bound.setSingleShot(true);
        // WaitForMoreEvents sleeps until something happens, so this timer wakes it after 50 ms or
        // whatever time is left. With a timeout of 120 ms and no other events the slices are about
        // 50, 50 and 20 ms; then nothing is left and the result is false.
        bound.start(static_cast<int>(std::min<qint64>(left, 50)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

} // namespace keyring

const keyring::TKeyringModule* cadensend_keyring_module(const char* version) {
    // The program keeps the pointer, so the table is static. Its order must follow the fields of
    // TKeyringModule.
    static const keyring::TKeyringModule module{keyring::WhyUnavailable, keyring::Store, keyring::Fetch,
                                                keyring::Forget, keyring::Wait};
    // The versions must be equal to the letter, because the table's layout and C++ types such as
    // std::string and std::function cross this boundary.
    return std::string(version) == CADENSEND_VERSION ? &module : nullptr;
}
