#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

// A mount made for one test and undone when it goes out of scope. Tests that
// cannot get one skip with the reason (the kernel's words), never silently.
class ScopedMount
{
public:
    // source names the file system in the mount table, as a server's share
    // name does.
    static ScopedMount tmpfs(const QString &target, const QString &options, const QByteArray &source = "tmpfs")
    {
        ScopedMount m(target);
        m.attempt(::mount(source.constData(), m.m_target.constData(), "tmpfs", 0, options.toUtf8().constData()));
        return m;
    }

    static ScopedMount bind(const QString &source, const QString &target)
    {
        ScopedMount m(target);
        m.attempt(::mount(source.toUtf8().constData(), m.m_target.constData(), nullptr, MS_BIND, nullptr));
        return m;
    }

    static ScopedMount readOnlyBind(const QString &source, const QString &target)
    {
        ScopedMount m = bind(source, target);
        if (m.ok())
            m.attempt(::mount(nullptr, m.m_target.constData(), nullptr,
                              MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr));
        return m;
    }

    ScopedMount(ScopedMount &&other) noexcept
        : m_target(other.m_target), m_mounted(other.m_mounted), m_error(other.m_error)
    {
        other.m_mounted = false;
    }
    ScopedMount(const ScopedMount &) = delete;
    ScopedMount &operator=(const ScopedMount &) = delete;
    ScopedMount &operator=(ScopedMount &&) = delete;
    ~ScopedMount()
    {
        if (m_mounted)
            ::umount2(m_target.constData(), MNT_DETACH);
    }

    bool ok() const { return m_mounted && m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    explicit ScopedMount(const QString &target) : m_target(target.toUtf8()) {}

    bool attempt(int rc)
    {
        if (rc == 0) {
            m_mounted = true;
            return true;
        }
        m_error = QStringLiteral("mount on %1 refused: %2")
                      .arg(QString::fromUtf8(m_target), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    QByteArray m_target;
    bool m_mounted = false;
    QString m_error;
};
