#pragma once

#include "NetworkWatch.h"

#include <QObject>
#include <QTimer>

#include <chrono>

// After a wake: opens once grace has passed and the desk's network is back (or
// NM is unknown), or at the latest after longest, whichever comes first once
// grace has passed. A share often needs a few seconds even after the link is up.
class WakeGate : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds grace{5000};
    static constexpr std::chrono::milliseconds longest{30000};
    WakeGate(const NetworkWatch &network, std::chrono::milliseconds grace = WakeGate::grace,
             std::chrono::milliseconds longest = WakeGate::longest, QObject *parent = nullptr);
    void start(); // a wake; starts (or restarts) the wait
    void cancel();
    bool waiting() const;
Q_SIGNALS:
    void opened();

private:
    void check();

    const NetworkWatch &m_network;
    QTimer m_grace;
    QTimer m_longest;
    bool m_waiting = false;
};
