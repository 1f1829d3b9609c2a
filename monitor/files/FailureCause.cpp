#include "FailureCause.h"

#include "FileAccess.h"
#include "StepError.h"

#include <cerrno>

namespace {

Cause::Kind kindOf(bool readTest, const QString &path, const Failure &failure, Reach reach)
{
    using Kind = Cause::Kind;
    if (path.isEmpty())
        return Kind::NoFile;
    // What the server's check found says more than a time limit or an I/O
    // error; a share that is gone stays gone, whatever the server does.
    const bool vague = failure.error == StepError::timeLimit || failure.error == ETIMEDOUT ||
                       failure.error == EIO || failure.error == ECONNRESET || failure.error == ECONNABORTED;
    if (vague && reach == Reach::Unreachable)
        return Kind::Unreachable;
    if (vague && reach == Reach::Refuses)
        return Kind::Refused;
    if (vague && reach == Reach::OwnConnectionDead)
        return Kind::ConnectionLost;
    if (StepError::noRouteToServer(failure.error))
        return Kind::Unreachable;
    switch (failure.error) {
    case StepError::timeLimit:
    case ETIMEDOUT:
        return Kind::ServerSilent;
    case StepError::shareNotMounted:
    case ENOTCONN:
        return Kind::Unmounted;
    case StepError::notOrdinaryFile:
        return Kind::NotAFile;
    case StepError::helperLost:
        return Kind::HelperLost;
    case StepError::danglingLink:
    case ENOENT:
    case ENOTDIR:
        // A write test creates the file, so for it the folder is missing.
        return readTest && failure.folderAnswers ? Kind::FileMissing : Kind::NotFound;
    case ECONNREFUSED:
        return Kind::Refused;
    case EKEYEXPIRED:
    case EKEYREVOKED:
    case ENOKEY:
        return Kind::LoginExpired;
    case EACCES:
    case EPERM:
        return Kind::NoPermission;
    case EROFS:
        return Kind::ReadOnly;
    case ENOSPC:
    case EDQUOT:
        return Kind::Full;
    default:
        return Kind::Other;
    }
}

} // namespace

Cause failureCause(bool readTest, const QString &path, const Failure &failure, Reach reach)
{
    const Cause::Kind kind = kindOf(readTest, path, failure, reach);
    // A helper that saw the share pass may have been replaced since (one
    // stuck on a silent server is): this process saw it too.
    Failure known = failure;
    if (kind == Cause::Kind::Unmounted && known.seenAt.isEmpty() && known.place.isEmpty() && !known.localDisk)
        known.seenAt = shareSeenAt(known.share, path);
    return Cause(kind, path, known, reach);
}
