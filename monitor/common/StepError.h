#pragma once

#include <cerrno>

// Why a file step failed: an errno value, or one of these.
namespace StepError {
constexpr int timeLimit = -1;       // no answer within the time limit
constexpr int shareNotMounted = -2; // the folder is not on the share the file belongs to
constexpr int notOrdinaryFile = -3; // a folder, a hidden or a special file
constexpr int helperLost = -4;      // the helper process could not run the step
constexpr int danglingLink = -5;    // a link in the path points to nothing

// The network has no way to the server: a file step and a check of the
// server must call this the same.
inline bool noRouteToServer(int error)
{
    return error == ENETUNREACH || error == EHOSTUNREACH || error == EHOSTDOWN || error == ENETDOWN;
}
} // namespace StepError
