#pragma once

#include <QByteArray>
#include <QString>

// The folder that holds path: "." for a bare name.
QString folderOf(const QString &path);

// Who serves a share: the server's name as the mount gives it (a host name
// or an address) and the share on it. Both are empty for a local file system.
struct ShareOrigin
{
    QString server;
    QString share;
    bool operator==(const ShareOrigin &) const = default;
};

// From a share's "type source" and, for the desktop's own FUSE mounts,
// whose one source serves every share, the path below them.
ShareOrigin shareOrigin(const QByteArray &name, const QString &path = QString());

// A name from the mount table with its escapes undone: the table writes a
// blank as \040.
QByteArray mountNameUnescaped(const QByteArray &field);
