#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

// The descriptor on which a helper finds its channel to the program.
inline constexpr int helperChannel = 3;

// Starts program (the program file itself, in a role given by argument) with
// one end of a socket pair as descriptor helperChannel and nothing else of ours:
// an inherited display connection or log file would be held open, and
// closing it in the child could wait for a silent server.
//
// The child leaves our process group and starts with SIGINT, SIGTERM and
// SIGHUP blocked, so Ctrl+C, a closed terminal or the end of the session
// reach only the program, which ends its children by closing their channel.
// Returns the child's pid and sets *ours to our end (close-on-exec), or
// returns 0. name is the child's first argument, which `ps -f` shows.
pid_t startOwnProcess(const QString &program, const char *name, const char *argument, int *ours);

// Started by path of /proc/self/exe, a child is "exe" to ps, top and the
// journal: it takes name (as much as the kernel keeps, 15 bytes) instead.
void nameOwnProcess(const char *name);

// One message per packet on such a channel, never empty.
enum class Packet { Message, Nothing, Closed };
// wait: block until a message or the end; otherwise Nothing when none is there.
Packet receivePacket(int fd, bool wait, QByteArray &message);
bool sendPacket(int fd, const QByteArray &message);
// A helper's side of its channel: each message, in order, until the channel
// closes or take returns false.
void takeMessages(int channel, const std::function<bool(const QByteArray &message)> &take);
