#pragma once

#include "OutageLog.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

// A notice on the desktop for every outage, through the freedesktop
// notification service: it shows while the window is minimised or on another
// workspace, takes no focus, and stays in the desktop's list until read.
// One notice per outage: it appears when the connection breaks (critical, so
// that the desktop keeps it) and is replaced when the connection is back.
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

Q_SIGNALS:
    // The service has answered a notice (or refused it).
    void answered();

private:
    struct Notice
    {
        QString summary;
        QString body;
        bool critical = false;
        // Replaces the notice of the outage that it ends.
        bool replaces = false;
    };

    void send(const Notice &notice);
    QString bodyText(const QString &text) const;

    QDBusConnection m_bus;
    // The id the service gave the notice of the current outage; 0 for none.
    uint m_id = 0;
    // A call is on its way; what comes meanwhile waits for its id.
    bool m_sending = false;
    std::optional<Notice> m_next;
    // Until the service says otherwise, it reads markup in the body.
    bool m_markup = true;
    // Test and path of the current outage, for its return.
    QString m_place;
};
