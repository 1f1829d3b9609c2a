/*
 * Starts a helper over a socket pair and carries messages between the two sides. startOwnProcess()
 * keeps one end and places the other at helperChannel; receivePacket() and sendPacket() work on
 * either end, and takeMessages() is the helper's loop. SOCK_SEQPACKET keeps each message a packet
 * of its own, so no length is sent along.
 */
#include "OwnProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

pid_t startOwnProcess(const QString &program, const char *name, const char *argument, int *ours)
{
    int ends[2];
    // Without SOCK_CLOEXEC a process started by other code could hold a copy of our end, and the
    // helper would not see us close it.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made here loses close-on-exec. It comes before the opens, which would overwrite
    // ends[1] if that were 0 or 1; stderr is left as it is.
    posix_spawn_file_actions_adddup2(&actions, ends[1], helperChannel);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, helperChannel + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, sig);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    // Our handlers for these are not the child's: it starts with the defaults.
    posix_spawnattr_setsigdefault(&attributes, &blocked);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);

    const QByteArray file = QFile::encodeName(program);
    QByteArray shown(name);
    QByteArray role(argument);
    // Gives the child an argc of 2, which roleAsked() insists on.
    char *argv[] = {shown.data(), role.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, file.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        return 0;
    }
    *ours = ends[0];
    return pid;
}

Packet receivePacket(int fd, bool wait, QByteArray &message)
{
    for (;;) {
        // Peeking with MSG_TRUNC returns the packet's full length without taking it: for 300
        // bytes, size is 300, and the second recv takes exactly those.
        const ssize_t size =
            ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Packet::Nothing;
        // Messages are never empty, so 0 is the other end closing.
        if (size <= 0)
            return Packet::Closed;
        message.resize(size);
        if (::recv(fd, message.data(), static_cast<size_t>(size), MSG_DONTWAIT) != size)
            return Packet::Closed;
        return Packet::Message;
    }
}

bool sendPacket(int fd, const QByteArray &message)
{
    for (;;) {
        // MSG_NOSIGNAL makes a closed other end fail with EPIPE instead of raising SIGPIPE, which
        // would end the process by default.
        const ssize_t sent =
            ::send(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent == message.size();
    }
}

void takeMessages(int channel, const std::function<bool(const QByteArray &message)> &take)
{
    QByteArray message;
    // When take returns false, later packets stay unread.
    while (receivePacket(channel, true, message) == Packet::Message && take(message)) {
    }
}

void nameOwnProcess(const char *name)
{
    ::prctl(PR_SET_NAME, name);
}
