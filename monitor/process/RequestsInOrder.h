#pragma once

#include <QList>
#include <QTimer>

#include <chrono>
#include <functional>

// Requests to a helper that takes them in order, each with a time limit that
// counts from its sending: an answer is every earlier request's answer too.
// A timer is set for the oldest one's limit; when it runs out without an
// answer, overdue is called (from the event loop, or from answered()).
class RequestsInOrder
{
public:
    RequestsInOrder(std::chrono::milliseconds limit, std::function<void()> overdue);

    void sent(quint64 serial);
    // serial and every request sent before it are done.
    void answered(quint64 serial);
    bool isEmpty() const { return m_sent.isEmpty(); }
    // The helper is gone, and its requests with it.
    void clear();

private:
    void check();

    std::chrono::milliseconds m_limit;
    std::function<void()> m_overdue;
    struct Sent
    {
        quint64 serial;
        std::chrono::steady_clock::time_point at;
    };
    QList<Sent> m_sent;
    QTimer m_timer;
};
