#pragma once

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <functional>
#include <sys/types.h>

// One helper process of the program's, seen from the program: the program
// file started again in a role (argument), with a channel of packets to it,
// whose messages come through the event loop. What the messages mean is
// the helper's own business.
//
// A helper ends when the program lets go of it (it finishes what it was
// sent, then ends on its own, maybe only once a silent server answers) or
// kills it (it may stay stuck in the kernel for as long as a server is
// silent). Either way it is reaped once it has ended, never waited for.
class HelperProcess
{
public:
    // How send() treats a full channel: it waits for room, or it fails at
    // once with EAGAIN.
    enum class Sending { MayWait, NeverWaits };

    // name: what ps, top and the journal call the helper.
    HelperProcess(QString program, const char *argument, const char *name,
                  Sending sending = Sending::MayWait);
    // Lets go of the helper.
    ~HelperProcess();
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess &operator=(const HelperProcess &) = delete;

    // Each message from the helper; and the helper closing its end, which
    // leaves the helper running() until it is let go of or killed.
    void onMessage(std::function<void(const QByteArray &)> message)
    {
        m_message = std::move(message);
    }
    void onClosed(std::function<void()> closed) { m_closed = std::move(closed); }
    // Room on the channel again, while watchRoom(true).
    void onRoom(std::function<void()> room) { m_room = std::move(room); }

    // False if no process could be started.
    bool start();
    bool running() const { return m_channel >= 0; }
    // 0 when none runs.
    pid_t pid() const { return m_pid; }
    // False (errno says why) if the message did not go, whole.
    bool send(const QByteArray &message);
    void watchRoom(bool on);

    // Takes the messages that have come, until none is left or the helper
    // is gone; the callbacks may let go of it or kill it.
    void readMessages();
    // Blocks until the channel is ready for events (POLLIN, POLLOUT), at
    // most until; signals do not cut it short. The events, 0 when the time
    // ran out or no helper runs.
    short wait(short events, std::chrono::steady_clock::time_point until) const;
    // Takes messages (and room, while watched) as they come, without the
    // event loop, until done() or until.
    void serveUntil(const std::function<bool()> &done, std::chrono::steady_clock::time_point until);

    void letGo();
    void kill();
    // Helpers this one killed or let go of that have not ended yet.
    QList<pid_t> leftBehind() const;

private:
    void close();

    QString m_program;
    const char *m_argument;
    const char *m_name;
    Sending m_sending;
    int m_channel = -1;
    pid_t m_pid = 0;
    // Not deleted while a helper goes: that may happen inside their own signals.
    QSocketNotifier m_messages{QSocketNotifier::Read};
    QSocketNotifier m_roomNotifier{QSocketNotifier::Write};
    std::function<void(const QByteArray &)> m_message;
    std::function<void()> m_closed;
    std::function<void()> m_room;
    mutable QList<pid_t> m_leftBehind;
};
