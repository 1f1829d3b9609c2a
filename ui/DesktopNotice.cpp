#include "DesktopNotice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QVariantMap>

#include <ctime>
#include <limits>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString desktopEntry = QStringLiteral("de.drahtwacht.Drahtwacht");

QDBusMessage call(const QString &method, const QString &to = service)
{
    return QDBusMessage::createMethodCall(to, objectPath, interface, method);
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
    m_watcher =
        new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) {
                m_serviceOwner = owner;
                if (owner != m_owner)
                    forget();
                if (!owner.isEmpty())
                    askCapabilities();
            });
    m_bus.connect(QString(), objectPath, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(noticeClosed(uint, uint, QDBusMessage)));
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    owner << service;
    auto *asked = new QDBusPendingCallWatcher(m_bus.asyncCall(owner), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        // The bus answers this before it tells of any later change of owner.
        const QDBusPendingReply<QString> reply = *w;
        if (!reply.isError())
            m_serviceOwner = reply.value();
        w->deleteLater();
    });
    askCapabilities();
}

void DesktopNotice::askCapabilities()
{
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            m_markup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
    });
}

void DesktopNotice::outageBegan(const QString &place, const Cause &cause, std::time_t since)
{
    m_place = place;
    std::tm local{};
    char time[16] = "";
    if (::localtime_r(&since, &local))
        std::strftime(time, sizeof time, "%H:%M:%S", &local);
    m_since = QString::fromLatin1(time);
    send(outageNotice(cause));
}

void DesktopNotice::causeChanged(const Cause &cause)
{
    send(outageNotice(cause));
}

DesktopNotice::Notice DesktopNotice::outageNotice(const Cause &cause) const
{
    // The headline says what happened; the body where, why, since when and what to do.
    return {cause.headline(), QStringLiteral("%1, seit %2: %3").arg(m_place, m_since, cause.text()), true};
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

QDBusMessage DesktopNotice::notifyMessage(const Notice &notice, uint replaces,
                                          const QString &to) const
{
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(notice.critical ? 2 : 1));
    hints.insert(QStringLiteral("category"), notice.critical ? QStringLiteral("network.disconnected")
                                                             : QStringLiteral("network.connected"));
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    QDBusMessage message = call(QStringLiteral("Notify"), to);
    message << QStringLiteral("Drahtwacht") << replaces << desktopEntry << notice.summary
            << bodyText(notice.body) << QStringList() << hints << -1;
    return message;
}

void DesktopNotice::forget()
{
    m_id = 0;
    m_owner.clear();
    m_shown.reset();
}

void DesktopNotice::noticeClosed(uint id, uint, const QDBusMessage &signal)
{
    if (id == 0 || signal.service() != m_owner)
        return;
    if (m_sending && m_sending->replaces == id && m_sending->to == m_owner)
        m_sending->raced = true;
    if (id == m_id)
        forget();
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
    // Said already; a service may even refuse the same words twice in a row.
    if (m_id != 0 && m_shown == notice)
        return;
    post(notice);
}

void DesktopNotice::post(const Notice &notice)
{
    const uint replaces = m_id;
    const QString to = m_id != 0 && !m_owner.isEmpty() ? m_owner : service;
    // No time limit: a stalled service handles the call once it goes on,
    // and only its answer tells the id that the next notice must replace.
    // A service that goes away ends the call with an error from the bus.
    const QDBusPendingCall pending =
        m_bus.asyncCall(notifyMessage(notice, replaces, to), std::numeric_limits<int>::max());
    const quint64 serial = ++m_calls;
    m_sending = Sending{pending, notice, replaces, to, serial};
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, serial](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // finish() may have taken the answer already.
        if (m_sending && m_sending->serial == serial)
            answered(*std::exchange(m_sending, std::nullopt));
    });
}

void DesktopNotice::answered(Sending sent)
{
    const QDBusPendingReply<uint> reply = sent.call;
    if (reply.isError()) {
        // The bus answers for a process that has gone (or no longer serves):
        // the notice it held has gone with it, and the newest is sent as a
        // new one. What the service refuses itself stays as it was.
        if (sent.replaces != 0 &&
            reply.error().name().startsWith(QLatin1String("org.freedesktop.DBus.Error."))) {
            forget();
            if (!m_next)
                m_next = sent.notice;
        }
    } else if (sent.raced && reply.value() == sent.replaces) {
        // The notice was closed while its replacement was on its way, and
        // the service brought it back under its old id, where it may stay
        // out of sight (as one that has expired): it goes, and a new one
        // says the same.
        QDBusMessage close = call(QStringLiteral("CloseNotification"), sent.to);
        close << sent.replaces;
        m_bus.asyncCall(close);
        forget();
        if (!m_next)
            m_next = sent.notice;
    } else {
        m_id = reply.value();
        // Where the answer does not say who gave it: the process the call
        // went to, or the one that owns the service.
        m_owner = reply.reply().service();
        if (m_owner.isEmpty())
            m_owner = sent.to != service ? sent.to : m_serviceOwner;
        m_shown = sent.notice;
    }
    Q_EMIT serviceAnswered();
    if (m_next)
        send(*std::exchange(m_next, std::nullopt));
}

bool DesktopNotice::finish(std::chrono::milliseconds limit)
{
    if (!m_bus.isConnected())
        return true;
    using std::chrono::steady_clock;
    const auto start = steady_clock::now();
    // Half the time may go to waiting for an answer that lets the newest
    // replace the notice; a quarter to the newest's own answer; the rest
    // belongs to the log.
    const auto patience = start + limit / 2;
    const auto until = start + limit * 3 / 4;
    for (;;) {
        // The event loop has ended: answers are looked for, not waited for.
        while (m_sending && m_sending->call.isFinished())
            answered(*std::exchange(m_sending, std::nullopt));
        if (!m_sending)
            return true;
        // Where the notice on its way replaces one, so can the newest.
        if ((m_next && m_sending->replaces != 0) || steady_clock::now() >= patience)
            break;
        QThread::msleep(5);
    }
    if (!m_next)
        return false;
    // The service has not answered. It handles the calls in order once it
    // goes on, so the newest, replacing the same notice, has the last word.
    // A new notice's id is not known yet: then the newest is a notice of its
    // own, beside the one on its way.
    const Sending &on = *m_sending;
    const QDBusMessage last = notifyMessage(*std::exchange(m_next, std::nullopt), on.replaces,
                                            on.replaces != 0 ? on.to : service);
    m_bus.send(last);
    // A stalled service answers nothing in time, but the bus takes what a
    // connection sends in order: once it has answered this, it holds the
    // last word for the service, and the program may go.
    const auto left = std::max(
        std::chrono::milliseconds(1),
        std::chrono::duration_cast<std::chrono::milliseconds>(until - steady_clock::now()));
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    m_bus.call(ping, QDBus::Block, int(left.count()));
    return false;
}
