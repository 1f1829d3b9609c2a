#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Starts program (the program file itself, in a role given by argument) with
// one end of a socket pair as descriptor `channel` and nothing else of ours:
// an inherited display connection or log file would be held open, and
// closing it in the child could wait for a silent server.
//
// The child leaves our process group and starts with SIGINT, SIGTERM and
// SIGHUP blocked, so Ctrl+C, a closed terminal or the end of the session
// reach only the program, which ends its children by closing their channel.
// Returns the child's pid and sets *ours to our end (close-on-exec), or
// returns 0. name is the child's first argument, which `ps -f` shows.
pid_t startOwnProcess(const QString &program, const char *name, const char *argument, int channel,
                      int *ours);

// Started by path of /proc/self/exe, a child is "exe" to ps, top and the
// journal: it takes name (as much as the kernel keeps, 15 bytes) instead.
void nameOwnProcess(const char *name);

// Children whose channel was closed: they finish their work and end on
// their own, maybe only once a silent server answers. Reaped here as they
// end, never waited for; another (if not 0) joins them.
void reapProcessesLetGo(pid_t another = 0);

// One message per packet on such a channel, never empty.
enum class Packet { Message, Nothing, Closed };
// wait: block until a message or the end; otherwise Nothing when none is there.
Packet receivePacket(int fd, bool wait, QByteArray &message);
bool sendPacket(int fd, const QByteArray &message);
