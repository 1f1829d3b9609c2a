#pragma once

#include "DeskNetwork.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// NetworkManager's state of this machine (org.freedesktop.NetworkManager,
// property State, its StateChanged / PropertiesChanged signals). Offline: NM
// answers and its State is below NM_STATE_CONNECTED_LOCAL (ASLEEP,
// DISCONNECTED, DISCONNECTING, CONNECTING). A file server in the same network
// needs no default route, so CONNECTED_LOCAL is online. No NM: never offline,
// known() false. Nor while a link other than loopback is up and running: NM
// does not manage every link that carries the desk's traffic.
class NetworkWatch : public QObject, public DeskNetwork
{
    Q_OBJECT
public:
    explicit NetworkWatch(QDBusConnection bus, QObject *parent = nullptr);
    bool offline() const override;
    // NetworkManager's word alone: what a wake waits for. A link that runs
    // may still wait for its address (DHCP after the wake).
    bool managerOffline() const;
    bool known() const;
Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void onStateChanged(uint state);
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                             const QStringList &invalidated);
    void onOwnPropertiesChanged(const QVariantMap &changed);

private:
    static bool linkRunsElsewhere();
    void ask();
    void take(bool known, uint state);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    bool m_known = false;
    uint m_state = 0;
    // Answers to an earlier owner's question are stale once NM restarted.
    quint64 m_asked = 0;
};
