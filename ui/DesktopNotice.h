#pragma once

#include "OutageWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QDBusServiceWatcher;

// A notice on the desktop for every outage, through the freedesktop
// notification service: it shows while the window is minimised or on another
// workspace, takes no focus, and stays in the desktop's list until read.
// One notice per outage: it appears when the connection breaks (critical, so
// that the desktop keeps it) and is replaced when the connection is back, or
// when monitoring ends during the outage. Every notice of a run replaces the
// one before it, so a flapping share shows one notice, not a pile, and none
// is left saying that the connection is down after it is back.
//
// An id means something only to the service that gave it, and only while
// that notice lives: it is forgotten when the service says the notice was
// closed (by the user, or expired) and when another process takes over the
// service, and a replacement goes to the very process that gave the id, so it
// never lands on another program's notice.
//
// Every call is asynchronous: a missing or hanging service never holds up
// the window or a test. A service that stalls still handles the call when it
// goes on, so the call waits for its answer as long as it takes: the id in
// it is what the next notice must replace.
class DesktopNotice : public QObject, public OutageWatcher
{
    Q_OBJECT

public:
    // The session bus, or an unconnected one where the session has none. It
    // never starts a bus of its own, as libdbus would through autolaunch.
    static QDBusConnection sessionBus();

    explicit DesktopNotice(const QDBusConnection &bus, QObject *parent = nullptr);

    void outageBegan(const QString &place, const Cause &cause, std::time_t since) override;
    void causeChanged(const Cause &cause) override;
    void outageEnded(const QString &after) override;
    void outageLeft(const QString &what, const QString &text) override;

    // At the end of the program, when the event loop has ended: makes sure
    // that the newest notice is on its way to the service, within limit.
    // True if the service has answered it; false if it is only on its way.
    bool finish(std::chrono::milliseconds limit);

Q_SIGNALS:
    // The service has answered a notice (or refused it).
    void serviceAnswered();

private Q_SLOTS:
    void noticeClosed(uint id, uint reason, const QDBusMessage &signal);

private:
    struct Notice
    {
        QString summary;
        QString body;
        bool critical = false;
        bool operator==(const Notice &) const = default;
    };
    struct Sending
    {
        QDBusPendingCall call;
        Notice notice;
        // The id it replaces, and where it went: the service's own name on
        // the bus, or the well-known name for a new notice.
        uint replaces = 0;
        QString to;
        quint64 serial = 0;
        // The service closed the notice it replaces meanwhile.
        bool raced = false;
    };

    void send(const Notice &notice);
    void post(const Notice &notice);
    QDBusMessage notifyMessage(const Notice &notice, uint replaces, const QString &to) const;
    void answered(Sending sent);
    void askCapabilities();
    void forget();
    QString bodyText(const QString &text) const;
    Notice outageNotice(const Cause &cause) const;

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    // The program's notice as the service holds it: its id (0 for none),
    // the unique bus name of the process that gave it, and what it says.
    uint m_id = 0;
    QString m_owner;
    std::optional<Notice> m_shown;
    // The process that serves the notices now, as the bus says: some Qt
    // versions hand over an answer without its sender.
    QString m_serviceOwner;
    // The call on its way; what comes meanwhile waits for its id, and only
    // the newest waits: it replaces the rest.
    std::optional<Sending> m_sending;
    quint64 m_calls = 0;
    std::optional<Notice> m_next;
    // Until the service says otherwise, it reads markup in the body.
    bool m_markup = true;
    // Test and path of the current outage, for its return, and when it began.
    QString m_place;
    QString m_since;
};
