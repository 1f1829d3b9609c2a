/*
 * Holds the program's end of one helper: start() fills m_channel and m_pid, socket notifiers turn
 * readiness into callbacks, and letGo() or kill() empties both again. An m_channel of -1 means no
 * helper, and the loops test it each round because a callback may end the helper under them.
 * Reaping is left to reapOnceEnded(), so ending a helper does not wait for it.
 */
#include "HelperProcess.h"

#include "ChildReaper.h"
#include "OwnProcess.h"
#include "WaitReady.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

HelperProcess::HelperProcess(QString program, const char *argument, const char *name,
                             Sending sending)
    : m_program(std::move(program)), m_argument(argument), m_name(name), m_sending(sending)
{
    QObject::connect(&m_messages, &QSocketNotifier::activated, &m_messages,
                     [this] { readMessages(); });
    QObject::connect(&m_roomNotifier, &QSocketNotifier::activated, &m_roomNotifier, [this] {
        if (m_room)
            m_room();
    });
}

HelperProcess::~HelperProcess()
{
    letGo();
}

bool HelperProcess::start()
{
    int channel = -1;
    const pid_t pid = startOwnProcess(m_program, m_name, m_argument, &channel);
    if (pid == 0)
        return false;
    // Affects the program's end alone: the helper's end has status flags of its own and still
    // blocks.
    if (m_sending == Sending::NeverWaits)
        ::fcntl(channel, F_SETFL, ::fcntl(channel, F_GETFL) | O_NONBLOCK);
    m_channel = channel;
    m_pid = pid;
    m_messages.setSocket(m_channel);
    m_messages.setEnabled(true);
    m_roomNotifier.setSocket(m_channel);
    return true;
}

bool HelperProcess::send(const QByteArray &message)
{
    if (m_channel < 0) {
        errno = ENOTCONN;
        return false;
    }
    return sendPacket(m_channel, message);
}

void HelperProcess::watchRoom(bool on)
{
    m_roomNotifier.setEnabled(on && m_channel >= 0);
}

void HelperProcess::readMessages()
{
    while (m_channel >= 0) {
        QByteArray message;
        switch (receivePacket(m_channel, false, message)) {
        case Packet::Nothing:
            return;
        case Packet::Closed:
            if (m_closed)
                m_closed();
            return;
        case Packet::Message:
            if (m_message)
                m_message(message);
            break;
        }
    }
}

short HelperProcess::wait(short events, std::chrono::steady_clock::time_point until) const
{
    return m_channel >= 0 ? waitReady(m_channel, events, until) : 0;
}

void HelperProcess::serveUntil(const std::function<bool()> &done,
                               std::chrono::steady_clock::time_point until)
{
    while (!done() && m_channel >= 0) {
        // A channel with room is ready for POLLOUT at once, so asking for it unwatched would make
        // this loop spin.
        const short got = wait(short(POLLIN | (m_roomNotifier.isEnabled() ? POLLOUT : 0)), until);
        if (!got)
            return;
        if ((got & POLLOUT) && m_room)
            m_room();
        // A hangup is read too: packets sent before the helper closed its end come out first, then
        // Packet::Closed.
        if (got & (POLLIN | POLLHUP | POLLERR))
            readMessages();
    }
}

void HelperProcess::close()
{
    // The notifiers go quiet before the descriptor closes, since its number may be reused at once.
    m_messages.setEnabled(false);
    m_roomNotifier.setEnabled(false);
    if (m_channel >= 0)
        ::close(m_channel);
    m_channel = -1;
}

void HelperProcess::letGo()
{
    close();
    if (m_pid > 0 && !reapOnceEnded(m_pid))
        m_leftBehind.append(m_pid);
    m_pid = 0;
}

void HelperProcess::kill()
{
    close();
    // The pid is not yet handed over for reaping, so it cannot have passed to another process.
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
    letGo();
}

QList<pid_t> HelperProcess::leftBehind() const
{
    m_leftBehind.removeIf([](pid_t pid) { return !awaitsReaping(pid); });
    return m_leftBehind;
}
