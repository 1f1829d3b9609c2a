#include "SleepWatch.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");

QString noBus() { return QStringLiteral("Ruhezustand wird nicht erkannt: kein Systembus"); }

// Empty where logind is there but slow or refusing: "kein logind" would then
// send the person looking for a service that runs.
QString missing(const QDBusError &error)
{
    if (error.type() == QDBusError::ServiceUnknown ||
        error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return QStringLiteral("Ruhezustand wird nicht erkannt: kein logind auf dem Systembus");
    if (error.type() == QDBusError::Disconnected)
        return noBus();
    return {};
}

} // namespace

QString SleepWatch::reason()
{
    return QStringLiteral("Die Überwachung schließt vor dem Ruhezustand ihr Protokoll ab");
}

SleepWatch::SleepWatch(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)),
      m_watcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(holdLimit);
    connect(&m_holdTimer, &QTimer::timeout, this, &SleepWatch::release);
    if (!m_bus.isConnected()) {
        // Queued, so that whoever made this object has connected to it by then.
        QMetaObject::invokeMethod(
            this, [this] { sayUnavailable(noBus()); }, Qt::QueuedConnection);
        return;
    }
    // Taken from the name's owner only; Qt follows a new owner after a restart.
    m_bus.connect(service, path, manager, QStringLiteral("PrepareForSleep"), this,
                  SLOT(onPrepareForSleep(bool)));
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                if (!oldOwner.isEmpty()) {
                    // The old logind's lock binds nobody now; the sleep it
                    // announced is not under way either: a new logind never
                    // says so, and the program runs, so the machine is awake.
                    const bool wasPreparing = m_preparing;
                    m_available = false;
                    m_preparing = false;
                    m_holdTimer.stop();
                    release();
                    if (wasPreparing)
                        Q_EMIT wokeUp();
                }
                if (!newOwner.isEmpty()) {
                    m_available = true;
                    if (m_wanted)
                        take();
                }
            });
    probe();
}

void SleepWatch::probe()
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << manager << QStringLiteral("PreparingForSleep");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            // logind that came meanwhile has been taken up by the watcher.
            if (!m_available)
                sayUnavailable(missing(reply.error()));
            return;
        }
        m_available = true;
    });
}

void SleepWatch::setWanted(bool wanted)
{
    m_wanted = wanted;
    if (!m_bus.isConnected())
        return;
    if (!wanted) {
        m_holdTimer.stop();
        release();
    } else if (!m_preparing) {
        take();
    }
}

void SleepWatch::readyToSleep()
{
    if (!m_preparing)
        return;
    m_holdTimer.stop();
    release();
}

bool SleepWatch::available() const { return m_available; }

bool SleepWatch::holdsLock() const { return m_lock.isValid(); }

void SleepWatch::take()
{
    if (m_lock.isValid() || m_asking)
        return;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(service, path, manager,
                                                          QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("Drahtwacht") << reason()
            << QStringLiteral("delay");
    m_asking = true;
    const quint64 epoch = m_epoch;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(inhibit), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, epoch](QDBusPendingCallWatcher *w) {
                m_asking = false;
                w->deleteLater();
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                // Asked before a let-go, or of a logind that has gone since.
                const bool stale = epoch != m_epoch;
                if (reply.isError()) {
                    if (stale && m_available && m_wanted && !m_preparing)
                        take();
                    else if (!m_available)
                        sayUnavailable(missing(reply.error()));
                    return;
                }
                m_available = true;
                if (!m_wanted || m_preparing)
                    return; // dropping the answer closes its descriptor: the lock goes at once
                if (stale)
                    take();
                else
                    m_lock = reply.value();
            });
}

void SleepWatch::release()
{
    ++m_epoch;
    // Every copy of the descriptor is closed with its last holder; this is it.
    m_lock = QDBusUnixFileDescriptor();
}

void SleepWatch::sayUnavailable(const QString &why)
{
    if (m_saidUnavailable || why.isEmpty())
        return;
    m_saidUnavailable = true;
    Q_EMIT unavailable(why);
}

void SleepWatch::onPrepareForSleep(bool start)
{
    if (start) {
        m_preparing = true;
        if (m_lock.isValid())
            m_holdTimer.start();
        // A lock asked for but not yet given is not to hold up the sleep.
        ++m_epoch;
        Q_EMIT goingToSleep();
        return;
    }
    m_preparing = false;
    m_holdTimer.stop();
    Q_EMIT wokeUp();
    if (m_wanted)
        take();
}
