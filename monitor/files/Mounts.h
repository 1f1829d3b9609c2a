#pragma once

#include "ShareOrigin.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What the program knows of mounts: which mount holds a folder, which places
// the system declares for a share, and which server stands behind a share.
// The test steps, the share check and the causes of a failure all ask here.

// One line of the mount table.
struct Mount
{
    QByteArray id;
    // The mount that this one lies on.
    QByteArray parent;
    // " major:minor "
    QByteArray device;
    QByteArray point;
    QByteArray type;
    QByteArray source;
    // "type source": how a share is named, remembered and compared.
    QByteArray name;
    // The file system's own options ("rw,vers=3.0,addr=10.0.0.5,...").
    QByteArray options = {};
};

// The mount named name ("type source"), if one is there.
std::optional<Mount> mountNamed(const QByteArray &name);

// The mount that holds the folder of path; none when the folder cannot be
// reached (errno says why). A mount that the table does not show (outside
// this namespace, or above the root of a chroot) is named by its id.
std::optional<Mount> folderMount(const QString &path);

// The mount that holds the folder of path or, where that folder is missing,
// the nearest folder above it that is there: a share that is gone (or not
// mounted yet) leaves a bare place without the share's folders.
std::optional<Mount> nearestFolderMount(const QString &path);

// The file system that holds the folder of path, as "type source" from the
// mount table: the same after a share is mounted again, different once its
// mount point is a plain folder. Empty when the folder cannot be reached.
QByteArray folderFileSystem(const QString &path);

// share lies below holder: something was mounted over it.
bool mountedOver(const Mount &holder, const QByteArray &share);

// The mount that the table places path on: the deepest mount point that
// holds it as written (made absolute, "." and ".." taken away; symlinks not
// followed). Nothing on any file system is looked at, so a share whose
// server does not answer cannot hold it up. None when the table cannot be
// read.
std::optional<Mount> tableMount(const QString &path);

// The remembered share ("type source") is the one that the mount named
// name, with those options, serves, however either spells it: the same
// family of file system, the same server (its user part ignored, its name
// in any case, or a name and an address, or two names, that resolve to the
// same address: the kernel's addr= option where a mount has one), and the
// same path on it (repeated and trailing slashes ignored, an SMB share's
// name in any case). A local file system is the same only byte for byte.
// Resolves names only where their spellings differ; that may wait for the
// network, so it is for the helper and check processes alone.
bool sameShare(const QByteArray &remembered, const QByteArray &name, const QByteArray &options = QByteArray());
inline bool sameShare(const QByteArray &remembered, const Mount &mount)
{
    return sameShare(remembered, mount.name, mount.options);
}

// A place where the system mounts a share when asked (/etc/fstab, an
// automount), and what it mounts there where /etc/fstab says.
struct DeclaredMount
{
    QByteArray point;
    QByteArray type;
    QByteArray source;
};

// Where the share is not known yet: 0, or why the folder of path is no
// place for a verdict. A mount point that the system declares but that is
// not mounted is a bare local folder, and a test there would pass on the
// local disk. Places are compared as the system resolves them, however
// /etc/fstab writes them. declared, when given, hears which place it was.
int declaredButNotMounted(const QString &path, DeclaredMount *declared = nullptr);
