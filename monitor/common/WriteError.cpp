#include "WriteError.h"

#include <cerrno>
#include <sys/statvfs.h>

int refinedWriteError(int fd, int error)
{
    struct statvfs space
    {
    };
    if ((error == EPERM || error == EIO) && ::fstatvfs(fd, &space) == 0 && space.f_bavail == 0)
        return ENOSPC;
    return error;
}
