#pragma once

#include <QObject>
#include <QTimer>

#include <limits>

// A timer with an enabled flag and an interval in milliseconds. Interval 0
// means it never fires (Qt would fire whenever idle); a negative interval acts
// as 0 and one above what Qt accepts as the largest. Enabling, and a new
// interval while enabled, start the wait for a full interval afresh.
class IntervalTimer : public QObject
{
    Q_OBJECT

public:
    explicit IntervalTimer(QObject *parent = nullptr);

    static constexpr qint64 largestInterval = std::numeric_limits<int>::max();

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setInterval(qint64 ms);
    int interval() const { return m_interval; }
    // True while ticks are actually scheduled.
    bool isTicking() const { return m_timer.isActive(); }

Q_SIGNALS:
    void timeout();

private:
    void restart();

    QTimer m_timer;
    int m_interval = 0;
    bool m_enabled = false;
};
