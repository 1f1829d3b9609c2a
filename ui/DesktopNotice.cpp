#include "DesktopNotice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString desktopEntry = QStringLiteral("de.drahtwacht.Drahtwacht");

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(service, objectPath, interface, method);
}

} // namespace

QDBusConnection DesktopNotice::sessionBus()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool known = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
                       (!runtime.isEmpty() && QFileInfo(QDir(runtime).filePath(QStringLiteral("bus"))).exists());
    if (!known)
        return QDBusConnection(QStringLiteral("drahtwacht-no-bus"));
    return QDBusConnection::sessionBus();
}

DesktopNotice::DesktopNotice(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            m_markup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
    });
}

void DesktopNotice::outageBegan(const QString &place, const QString &why)
{
    m_place = place;
    send({QStringLiteral("Verbindung unterbrochen"), place + QStringLiteral(": ") + why, true, false});
}

void DesktopNotice::outageEnded(const QString &after)
{
    send({QStringLiteral("Verbindung wieder da nach ") + after, m_place, false, true});
}

QString DesktopNotice::bodyText(const QString &text) const
{
    // A path may hold < or &: where the service reads markup, it is text.
    return m_markup ? text.toHtmlEscaped() : text;
}

void DesktopNotice::send(const Notice &notice)
{
    if (!m_bus.isConnected())
        return;
    if (m_sending) {
        // A return that follows its outage before the id came back must still
        // replace that outage's notice, so it waits; a newer notice wins.
        m_next = notice;
        return;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(notice.critical ? 2 : 1));
    hints.insert(QStringLiteral("category"), notice.critical ? QStringLiteral("network.disconnected")
                                                             : QStringLiteral("network.connected"));
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    QDBusMessage message = call(QStringLiteral("Notify"));
    message << QStringLiteral("Drahtwacht") << (notice.replaces ? m_id : 0u) << desktopEntry << notice.summary
            << bodyText(notice.body) << QStringList() << hints << -1;
    m_sending = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        m_sending = false;
        m_id = reply.isError() ? 0 : reply.value();
        Q_EMIT answered();
        if (m_next) {
            const Notice next = *m_next;
            m_next.reset();
            send(next);
        }
    });
}
