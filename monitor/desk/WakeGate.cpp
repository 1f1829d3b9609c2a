#include "WakeGate.h"

WakeGate::WakeGate(const NetworkWatch &network, std::chrono::milliseconds graceTime,
                   std::chrono::milliseconds longestTime, QObject *parent)
    : QObject(parent), m_network(network)
{
    for (QTimer *timer : {&m_grace, &m_longest}) {
        timer->setSingleShot(true);
        // A coarse timer may fire 5 % early: a test then meets a share not yet back.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, &WakeGate::check);
    }
    m_grace.setInterval(graceTime);
    m_longest.setInterval(longestTime);
    connect(&network, &NetworkWatch::changed, this, &WakeGate::check);
}

void WakeGate::start()
{
    m_waiting = true;
    m_grace.start();
    m_longest.start();
}

void WakeGate::cancel()
{
    m_waiting = false;
    m_grace.stop();
    m_longest.stop();
}

bool WakeGate::waiting() const { return m_waiting; }

void WakeGate::check()
{
    if (!m_waiting || m_grace.isActive())
        return;
    // Unknown NM: not offline, so grace alone decides. NM's own word, not
    // the links: after a wake a link runs before it has its address again.
    if (m_network.managerOffline() && m_longest.isActive())
        return;
    cancel();
    Q_EMIT opened();
}
