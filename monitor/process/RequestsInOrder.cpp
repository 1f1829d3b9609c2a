/*
 * Keeps the sending times of unanswered requests, oldest first, and one single-shot timer for the
 * oldest. sent() starts the timer only when it is idle; answers and timeouts both end in check(),
 * which reports, rearms or stays quiet.
 */
#include "RequestsInOrder.h"

RequestsInOrder::RequestsInOrder(std::chrono::milliseconds limit, std::function<void()> overdue)
    : m_limit(limit), m_overdue(std::move(overdue))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { check(); });
}

void RequestsInOrder::sent(quint64 serial)
{
    m_sent.append({serial, std::chrono::steady_clock::now()});
    if (!m_timer.isActive())
        m_timer.start(m_limit);
}

void RequestsInOrder::answered(quint64 serial)
{
    m_sent.removeIf([serial](const Sent &sent) { return sent.serial <= serial; });
    check();
}

void RequestsInOrder::clear()
{
    m_sent.clear();
    m_timer.stop();
}

void RequestsInOrder::check()
{
    m_timer.stop();
    if (m_sent.isEmpty())
        return;
    const auto overdue = m_sent.first().at + m_limit;
    const auto now = std::chrono::steady_clock::now();
    if (now >= overdue) {
        // The overdue request stays listed and the timer stays off: the next call needs a later
        // answer, or a later sent() whose timer runs out.
        m_overdue();
        return;
    }
    // The timer counts whole milliseconds: rounded down, it would run out
    // just before the limit and find nothing overdue yet.
    m_timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(overdue - now) +
                  std::chrono::milliseconds(1));
}
