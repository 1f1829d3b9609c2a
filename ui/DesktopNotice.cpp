#include "DesktopNotice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QThread>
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
    send({QStringLiteral("Verbindung unterbrochen"), place + QStringLiteral(": ") + why, true});
}

void DesktopNotice::outageEnded(const QString &after)
{
    send({QStringLiteral("Verbindung wieder da nach ") + after, m_place, false});
}

void DesktopNotice::outageLeft(const QString &what, const QString &text)
{
    send({what, m_place + QStringLiteral(": ") + text, false});
}

QString DesktopNotice::bodyText(const QString &text) const
{
    // A path may hold < or &: where the service reads markup, it is text.
    return m_markup ? text.toHtmlEscaped() : text;
}

QDBusMessage DesktopNotice::notifyMessage(const Notice &notice) const
{
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(notice.critical ? 2 : 1));
    hints.insert(QStringLiteral("category"), notice.critical ? QStringLiteral("network.disconnected")
                                                             : QStringLiteral("network.connected"));
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    QDBusMessage message = call(QStringLiteral("Notify"));
    message << QStringLiteral("Drahtwacht") << m_id << desktopEntry << notice.summary << bodyText(notice.body)
            << QStringList() << hints << -1;
    return message;
}

void DesktopNotice::send(const Notice &notice)
{
    if (!m_bus.isConnected())
        return;
    if (m_sending) {
        // What follows must replace the notice on its way, so it waits for
        // that notice's id.
        m_next = notice;
        return;
    }
    m_sending = m_bus.asyncCall(notifyMessage(notice));
    const quint64 serial = ++m_calls;
    auto *watcher = new QDBusPendingCallWatcher(*m_sending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, serial](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // finish() may have taken the answer already.
        if (m_sending && serial == m_calls)
            answered(*w);
    });
}

void DesktopNotice::answered(const QDBusPendingCall &call)
{
    m_sending.reset();
    const QDBusPendingReply<uint> reply = call;
    if (!reply.isError())
        m_id = reply.value();
    Q_EMIT serviceAnswered();
    if (m_next)
        send(*std::exchange(m_next, std::nullopt));
}

bool DesktopNotice::finish(std::chrono::milliseconds limit)
{
    if (!m_bus.isConnected())
        return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto left = [until] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    };
    // The event loop has ended: the answer is looked for, not waited for.
    while (m_sending && !m_sending->isFinished() && left().count() > 0)
        QThread::msleep(5);
    if (m_sending && !m_sending->isFinished())
        return false;
    if (m_sending) {
        const QDBusPendingCall call = *m_sending;
        m_sending.reset();
        const QDBusPendingReply<uint> reply = call;
        if (!reply.isError())
            m_id = reply.value();
    }
    if (!m_next)
        return true;
    if (left().count() <= 0)
        return false;
    const QDBusMessage reply =
        m_bus.call(notifyMessage(*std::exchange(m_next, std::nullopt)), QDBus::Block, int(left().count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}
