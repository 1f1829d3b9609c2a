#pragma once

#include "DesktopSession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QImage>

#include <fcntl.h>
#include <poll.h>

namespace desktop {

// KWin's own view of its windows and its screen, through its scripting and
// screenshot interfaces on the session bus.
class KWinView
{
public:
    KWinView(const SessionBus &bus, DesktopCompositor &kwin)
        : m_bus(QDBusConnection::connectToBus(bus.address(), QStringLiteral("kwin-view"))), m_kwin(kwin)
    {
    }
    ~KWinView() { QDBusConnection::disconnectFromBus(QStringLiteral("kwin-view")); }

    struct Window
    {
        long pid = 0;
        bool active = false;
        bool fullScreen = false;
        QRect client;
        QString caption;
    };

    QList<Window> windows()
    {
        QList<Window> found;
        for (const QString &line : run(QStringLiteral(
                 "const active = workspace.activeWindow || workspace.activeClient;\n"
                 "for (const w of windows) { const c = w.clientGeometry || w.frameGeometry;\n"
                 "  print(TAG, w.pid, w === active, w.fullScreen, c.x, c.y, c.width, c.height, w.caption); }\n"))) {
            const QStringList f = line.split(u' ');
            if (f.size() >= 8)
                found.append({f[0].toLong(), f[1] == QLatin1String("true"), f[2] == QLatin1String("true"),
                              QRect(f[3].toInt(), f[4].toInt(), f[5].toInt(), f[6].toInt()),
                              f.mid(7).join(u' ')});
        }
        return found;
    }
    QList<Window> windowsOf(long pid)
    {
        QList<Window> all = windows();
        all.removeIf([pid](const Window &w) { return w.pid != pid; });
        return all;
    }

    // The notice popups that the shell shows: whether each is critical, and
    // whether it lies on the screen (a full column of popups pushes the
    // newest off it).
    struct Popup
    {
        bool critical = false;
        bool onScreen = false;
        QRect place;
    };
    QList<Popup> popups()
    {
        QList<Popup> found;
        for (const QString &line : run(QStringLiteral(
                 "const area = workspace.virtualScreenGeometry;\n"
                 "for (const w of windows) if (w.notification || w.criticalNotification) {\n"
                 "  const g = w.frameGeometry;\n"
                 "  print(TAG, w.criticalNotification,\n"
                 "        !w.hidden && !w.minimized && g.x >= area.x && g.y >= area.y\n"
                 "        && g.x + g.width <= area.x + area.width && g.y + g.height <= area.y + area.height,\n"
                 "        g.x, g.y, g.width, g.height); }\n"))) {
            const QStringList f = line.split(u' ');
            if (f.size() == 6)
                found.append({f[0] == QLatin1String("true"), f[1] == QLatin1String("true"),
                              QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt())});
        }
        return found;
    }

    // As the window menu's "Vollbild" would.
    void makeFullScreen(long pid)
    {
        run(QStringLiteral("for (const w of windows) if (w.pid === %1) w.fullScreen = true;\n").arg(pid));
    }

    // Closes the process's windows, as their title bar button would.
    void close(long pid)
    {
        run(QStringLiteral("for (const w of windows) if (w.pid === %1) w.closeWindow();\n").arg(pid));
    }

    // What the screen shows in area; null when KWin gave nothing, and then
    // failure() says why.
    QImage grab(const QRect &area)
    {
        // KWin 6 loads its screenshot effect on demand, where it can.
        if (!m_effectAsked) {
            m_effectAsked = true;
            QDBusMessage load = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Effects"),
                                                               QStringLiteral("org.kde.kwin.Effects"),
                                                               QStringLiteral("loadEffect"));
            load << QStringLiteral("screenshot");
            m_bus.call(load, QDBus::Block, 10000);
        }
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return {};
        QDBusMessage reply;
        {
            // The message's copy of the write end must be gone before reading
            // to the end.
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureArea"));
            call << area.x() << area.y() << uint(area.width()) << uint(area.height()) << QVariantMap()
                 << QVariant::fromValue(QDBusUnixFileDescriptor(pipe[1]));
            ::close(pipe[1]);
            reply = m_bus.call(call, QDBus::Block, 10000);
        }
        QByteArray data;
        char chunk[65536];
        pollfd readable{pipe[0], POLLIN, 0};
        while (::poll(&readable, 1, 10000) > 0) {
            const ssize_t n = ::read(pipe[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            data.append(chunk, n);
        }
        ::close(pipe[0]);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            m_failure = reply.errorMessage().isEmpty() ? QStringLiteral("no answer") : reply.errorMessage();
            return {};
        }
        const QVariantMap result = qdbus_cast<QVariantMap>(reply.arguments().first());
        const int width = result.value(QStringLiteral("width")).toInt();
        const int height = result.value(QStringLiteral("height")).toInt();
        const int stride = result.value(QStringLiteral("stride")).toInt();
        const auto format = QImage::Format(result.value(QStringLiteral("format")).toInt());
        if (width <= 0 || height <= 0 || data.size() < qsizetype(stride) * height) {
            m_failure = QStringLiteral("%1 bytes for a %2 x %3 picture").arg(data.size()).arg(width).arg(height);
            return {};
        }
        return QImage(reinterpret_cast<const uchar *>(data.constData()), width, height, stride, format)
            .convertToFormat(QImage::Format_RGB32);
    }

    QString failure() const { return m_failure; }

private:
    // Runs a script in KWin with `windows` and `TAG` defined, and gives the
    // lines it printed.
    QStringList run(const QString &body)
    {
        const QString tag = QStringLiteral("drahtwacht%1").arg(++m_scripts);
        QFile file(m_dir.filePath(tag + QStringLiteral(".js")));
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("const TAG = \"%1\";\n"
                                  "const windows = workspace.windowList ? workspace.windowList() : "
                                  "workspace.clientList();\n%2print(TAG, \"end\");\n")
                       .arg(tag, body)
                       .toUtf8());
        file.close();
        const auto scripting = [&](const QString &method, const QVariantList &arguments) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                               QStringLiteral("org.kde.kwin.Scripting"), method);
            call.setArguments(arguments);
            m_bus.call(call, QDBus::Block, 10000);
        };
        scripting(QStringLiteral("loadScript"), {file.fileName(), tag});
        scripting(QStringLiteral("start"), {});
        const QString end = tag + QStringLiteral(" end");
        waitFor([&] { return m_kwin.log().contains(end); }, 10000);
        scripting(QStringLiteral("unloadScript"), {tag});
        QStringList lines;
        for (const QString &line : m_kwin.log().split(u'\n')) {
            const qsizetype at = line.indexOf(tag + u' ');
            if (at >= 0 && !line.endsWith(end))
                lines << line.mid(at + tag.size() + 1).trimmed();
        }
        return lines;
    }

    QDBusConnection m_bus;
    DesktopCompositor &m_kwin;
    QTemporaryDir m_dir;
    int m_scripts = 0;
    bool m_effectAsked = false;
    QString m_failure;
};

} // namespace desktop
