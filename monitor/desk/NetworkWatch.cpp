#include "NetworkWatch.h"

#include <QNetworkInterface>

#include <algorithm>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString path = QStringLiteral("/org/freedesktop/NetworkManager");
const QString manager = QStringLiteral("org.freedesktop.NetworkManager");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

constexpr uint connectedLocal = 50;
// NM_STATE_UNKNOWN: NM itself cannot tell, which says nothing of the link.
constexpr uint unknownState = 0;

} // namespace

NetworkWatch::NetworkWatch(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)),
      m_watcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    if (!m_bus.isConnected())
        return;
    // Signals are taken from the name's owner only, followed across restarts.
    m_bus.connect(service, path, manager, QStringLiteral("StateChanged"), this,
                  SLOT(onStateChanged(uint)));
    m_bus.connect(service, path, properties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // Older NM versions tell changes on the manager's own interface only.
    m_bus.connect(service, path, manager, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onOwnPropertiesChanged(QVariantMap)));
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                ++m_asked;
                if (newOwner.isEmpty())
                    take(false, 0);
                else
                    ask();
            });
    ask();
}

bool NetworkWatch::offline() const
{
    return managerOffline() && !linkRunsElsewhere();
}

bool NetworkWatch::managerOffline() const
{
    return m_known && m_state != unknownState && m_state < connectedLocal;
}

bool NetworkWatch::linkRunsElsewhere()
{
    // A link that NetworkManager does not manage (ifupdown, a VPN of its
    // own) carries the desk's traffic all the same: "no network" would be
    // a false word there. The kernel's list costs no wait.
    const QList<QNetworkInterface> links = QNetworkInterface::allInterfaces();
    return std::any_of(links.cbegin(), links.cend(), [](const QNetworkInterface &link) {
        return link.type() != QNetworkInterface::Loopback && link.flags().testFlag(QNetworkInterface::IsUp) &&
               link.flags().testFlag(QNetworkInterface::IsRunning);
    });
}

bool NetworkWatch::known() const { return m_known; }

void NetworkWatch::ask()
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, properties,
                                                      QStringLiteral("Get"));
    get << manager << QStringLiteral("State");
    // No activation: a desk without NM is not to start one.
    get.setAutoStartService(false);
    const quint64 asked = m_asked;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, asked](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (asked != m_asked)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *w;
                bool ok = false;
                const uint state = reply.isError() ? 0 : reply.value().variant().toUInt(&ok);
                take(ok, state);
            });
}

void NetworkWatch::take(bool known, uint state)
{
    const bool wasOffline = managerOffline();
    const bool wasKnown = m_known;
    m_known = known;
    m_state = known ? state : 0;
    if (wasOffline != managerOffline() || wasKnown != m_known)
        Q_EMIT changed();
}

void NetworkWatch::onStateChanged(uint state) { take(true, state); }

void NetworkWatch::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                       const QStringList &)
{
    if (interface == manager)
        onOwnPropertiesChanged(changed);
}

void NetworkWatch::onOwnPropertiesChanged(const QVariantMap &changed)
{
    const auto found = changed.constFind(QStringLiteral("State"));
    if (found == changed.cend())
        return;
    bool ok = false;
    const uint state = found->toUInt(&ok);
    if (ok)
        take(true, state);
}
