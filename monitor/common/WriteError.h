#pragma once

// Why a write to fd failed. sshfs passes a server's full disk on as a
// refusal (EPERM), some servers as a plain I/O error: a person would look for
// the wrong fault.
int refinedWriteError(int fd, int error);
