#include "IntervalTimer.h"

#include <algorithm>

IntervalTimer::IntervalTimer(QObject *parent) : QObject(parent)
{
    // A coarse timer may be 5 % late or early; tests of a share run every 2 s
    // should not wander by 100 ms.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &IntervalTimer::timeout);
}

void IntervalTimer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    restart();
}

void IntervalTimer::setInterval(qint64 ms)
{
    m_interval = static_cast<int>(std::clamp<qint64>(ms, 0, largestInterval));
    restart();
}

void IntervalTimer::restart()
{
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}
