#pragma once

// Why a write to fd failed (error: errno, 0 when nothing failed), for the
// write test, the log and the settings alike. A full file system is said as
// such however it is reported: sshfs passes a server's full disk on as a
// refusal (EPERM), some servers as a plain I/O error, and a network file
// system may report it only at the flush or the close; a person would look
// for the wrong fault. Call it while fd is open: the room is looked at on it.
int refinedWriteError(int fd, int error);

// Ends a write to fd, whose writes and flush said error (0: nothing), by
// closing it: 0, or why the write failed, refined as above, with the room
// looked at before the close for what the close says. fullFails: a file
// system with no room left for a user fails the write even where its own
// few bytes still fitted.
int finishWrite(int fd, int error, bool fullFails = false);

// The file system of fd has no room left for a user.
bool noRoomLeft(int fd);
