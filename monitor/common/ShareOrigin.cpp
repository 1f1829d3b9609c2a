/*
 * Finds the server and the share behind a mount by reading the text of its mount table entry.
 * shareOrigin() splits the entry into type and source, undoes the escapes in the source, then
 * hands it to the parser for that notation: SMB is read in place, URLs and host:path have helpers.
 * The desktop's FUSE mount is read from the path instead. Text that fits no notation gives an
 * empty ShareOrigin. No state is kept between calls.
 */
#include "ShareOrigin.h"

#include <QList>

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // "/a" has its slash at 0, where left(0) would give an empty name instead of the root.
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QByteArray mountNameUnescaped(const QByteArray &field)
{
    QByteArray text;
    for (qsizetype i = 0; i < field.size(); ++i) {
        bool octal = false;
        // "\040" gives 32, a blank. The output is not scanned again, so "\134040" ends as the text
        // "\040".
        const int code = field[i] == '\\' ? field.mid(i + 1, 3).toInt(&octal, 8) : 0;
        // Zero, values above 255 and anything not octal leave the backslash standing as an
        // ordinary character.
        if (octal && code > 0 && code < 256) {
            text += char(code);
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

namespace {

QString decoded(const QByteArray &bytes)
{
    // The mount table's names are bytes; the locale's character set is the likeliest reading.
    return QString::fromLocal8Bit(bytes);
}

// "[user@]host:path", where host may be an address in brackets.
ShareOrigin hostAndPath(const QByteArray &source)
{
    // Searching backwards from the first colon keeps an @ in the path out of it: "me@nas:/a@b"
    // leaves "nas:/a@b".
    QByteArray rest = source.mid(source.lastIndexOf('@', source.indexOf(':')) + 1);
    QByteArray host;
    if (rest.startsWith('[')) {
        const qsizetype end = rest.indexOf(']');
        if (end < 0)
            return {};
        host = rest.mid(1, end - 1);
        rest = rest.mid(end + 1);
    } else {
        host = rest.left(rest.indexOf(':'));
        rest = rest.mid(host.size());
    }
    // The colon must follow the host directly, also after a closing bracket.
    if (host.isEmpty() || !rest.startsWith(':'))
        return {};
    return {decoded(host), decoded(rest.mid(1))};
}

// "scheme://[user@]host[:port]/path"
ShareOrigin fromUrl(const QByteArray &source)
{
    const qsizetype start = source.indexOf("://") + 3;
    const qsizetype slash = source.indexOf('/', start);
    QByteArray authority = source.mid(start, slash < 0 ? -1 : slash - start);
    authority = authority.mid(authority.lastIndexOf('@') + 1);
    // Brackets go first, because the address inside has colons of its own: "[::1]:80" gives "::1".
    if (authority.startsWith('['))
        authority = authority.mid(1, authority.indexOf(']') - 1);
    else if (authority.contains(':'))
        authority.truncate(authority.indexOf(':'));
    return {decoded(authority), slash < 0 ? QStringLiteral("/") : decoded(source.mid(slash))};
}

// The desktop's FUSE mount names each share by a folder such as
// "smb-share:server=host,share=name" or "sftp:host=host,user=me".
ShareOrigin fromDesktopFolder(const QString &path)
{
    for (const QStringView part : QStringView(path).split(u'/')) {
        const qsizetype colon = part.indexOf(u':');
        if (colon <= 0 || !part.contains(u'='))
            continue;
        ShareOrigin origin;
        for (const QStringView pair : part.mid(colon + 1).split(u',')) {
            const qsizetype eq = pair.indexOf(u'=');
            const QStringView key = pair.left(eq);
            // Decoded only after the splits, so an escaped comma stays in its value: "share=a%2Cb"
            // gives "a,b".
            const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1).toUtf8()));
            if (key == u"server" || key == u"host")
                origin.server = value;
            else if (key == u"share" || key == u"prefix")
                origin.share = value;
        }
        if (!origin.server.isEmpty())
            return origin;
    }
    return {};
}

} // namespace

ShareOrigin shareOrigin(const QByteArray &name, const QString &path)
{
    const qsizetype blank = name.indexOf(' ');
    if (blank <= 0)
        return {};
    const QByteArray type = name.left(blank);
    const QByteArray source = mountNameUnescaped(name.mid(blank + 1));
    if (type == "fuse.gvfsd-fuse")
        return fromDesktopFolder(path);
    if (type == "cifs" || type == "smb3" || type == "smbfs") {
        if (!source.startsWith("//"))
            return {};
        const qsizetype slash = source.indexOf('/', 2);
        if (slash < 0)
            return {decoded(source.mid(2)), QString()};
        // "//nas/docs/x" has its slash at 5: server "nas", share "docs/x".
        return {decoded(source.mid(2, slash - 2)), decoded(source.mid(slash + 1))};
    }
    if (source.contains("://"))
        return fromUrl(source);
    if (type == "nfs" || type == "nfs4" || type == "fuse.sshfs" || type == "sshfs" ||
        type == "glusterfs" || type == "fuse.glusterfs")
        return hostAndPath(source);
    return {};
}
