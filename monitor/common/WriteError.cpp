#include "WriteError.h"

#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

bool vague(int error)
{
    return error == EPERM || error == EIO;
}

} // namespace

bool noRoomLeft(int fd)
{
    struct statvfs room{};
    return ::fstatvfs(fd, &room) == 0 && room.f_blocks > 0 && room.f_bavail == 0;
}

int refinedWriteError(int fd, int error)
{
    return vague(error) && noRoomLeft(fd) ? ENOSPC : error;
}

int finishWrite(int fd, int error, bool fullFails)
{
    // One look at the room serves both: on a network share it is a round
    // trip to the server.
    const bool full = error ? error == ENOSPC || error == EDQUOT || (vague(error) && noRoomLeft(fd))
                            : noRoomLeft(fd);
    if (vague(error) && full)
        error = ENOSPC;
    if (!error && full && fullFails)
        error = ENOSPC;
    // The descriptor is gone whatever close() says.
    if (::close(fd) != 0 && errno != EINTR && !error)
        error = vague(errno) && full ? ENOSPC : errno;
    return error;
}
