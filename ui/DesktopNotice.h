#pragma once

#include "OutageLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

// A notice on the desktop for every outage, through the freedesktop
// notification service: it shows while the window is minimised or on another
// workspace, takes no focus, and stays in the desktop's list until read.
// One notice per outage: it appears when the connection breaks (critical, so
// that the desktop keeps it) and is replaced when the connection is back, or
// when monitoring ends during the outage. Every notice of a run replaces the
// one before it, so a flapping share shows one notice, not a pile, and none
// is left saying that the connection is down after it is back.
//
// Every call is asynchronous: a missing or hanging service never holds up
// the window or a test.
class DesktopNotice : public QObject, public OutageWatcher
{
    Q_OBJECT

public:
    // The session bus, or an unconnected one where the session has none. It
    // never starts a bus of its own, as libdbus would through autolaunch.
    static QDBusConnection sessionBus();

    explicit DesktopNotice(const QDBusConnection &bus, QObject *parent = nullptr);

    void outageBegan(const QString &place, const QString &why) override;
    void outageEnded(const QString &after) override;
    void outageLeft(const QString &what, const QString &text) override;

    // At the end of the program: waits at most limit until what is on its
    // way has reached the service. True if it has.
    bool finish(std::chrono::milliseconds limit);

Q_SIGNALS:
    // The service has answered a notice (or refused it).
    void serviceAnswered();

private:
    struct Notice
    {
        QString summary;
        QString body;
        bool critical = false;
    };

    void send(const Notice &notice);
    QDBusMessage notifyMessage(const Notice &notice) const;
    void answered(const QDBusPendingCall &call);
    QString bodyText(const QString &text) const;

    QDBusConnection m_bus;
    // The id the service gave the program's notice; 0 for none yet.
    uint m_id = 0;
    // The call on its way; what comes meanwhile waits for its id, and only
    // the newest waits: it replaces the rest.
    std::optional<QDBusPendingCall> m_sending;
    quint64 m_calls = 0;
    std::optional<Notice> m_next;
    // Until the service says otherwise, it reads markup in the body.
    bool m_markup = true;
    // Test and path of the current outage, for its return.
    QString m_place;
};
