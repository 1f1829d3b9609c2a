#pragma once

#include <QtGlobal>

// What a quick look at a share's server found. Only what a connection
// attempt shows for certain counts: anything it cannot tell apart from a
// silent server (no answer in time, a name that does not resolve, a port not
// known) is Unknown.
enum class Reach : quint8 {
    Unknown,
    // Its service for the share takes a connection.
    Accepts,
    // The server answers, but its service for the share refuses.
    Refuses,
    // The network has no way to the server.
    Unreachable,
    // Its service takes a new connection at once, but this desk's own
    // connection to it is dead on the way: its local address is gone, or its
    // data goes unacknowledged while the server's kernel would acknowledge it.
    OwnConnectionDead,
};
