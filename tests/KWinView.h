#pragma once

#include "DesktopSession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <QRegularExpression>

#include <optional>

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

    // Empty also when KWin's script did not answer (failure() says so).

    QList<Window> windows()
    {
        QList<Window> found;
        for (const QString &line :
             run(QStringLiteral(
                     "const active = workspace.activeWindow || workspace.activeClient;\n"
                     "for (const w of windows) { const c = w.clientGeometry || w.frameGeometry;\n"
                     "  print(TAG, w.pid, w === active, w.fullScreen, c.x, c.y, c.width, c.height, "
                     "w.caption); }\n"))
                 .value_or(QStringList())) {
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
    // newest off it). Nothing when KWin's script did not answer: failure()
    // says so, and a popup count never takes that for none.
    struct Popup
    {
        bool critical = false;
        bool onScreen = false;
        QRect place;
    };
    std::optional<QList<Popup>> popups()
    {
        const std::optional<QStringList> lines = run(QStringLiteral(
            "const area = workspace.virtualScreenGeometry;\n"
            "for (const w of windows) if (w.notification || w.criticalNotification) {\n"
            "  const g = w.frameGeometry;\n"
            "  print(TAG, w.criticalNotification,\n"
            "        !w.hidden && !w.minimized && g.x >= area.x && g.y >= area.y\n"
            "        && g.x + g.width <= area.x + area.width && g.y + g.height <= area.y + "
            "area.height,\n"
            "        g.x, g.y, g.width, g.height); }\n"));
        if (!lines)
            return std::nullopt;
        QList<Popup> found;
        for (const QString &line : *lines) {
            const QStringList f = line.split(u' ');
            if (f.size() == 6)
                found.append({f[0] == QLatin1String("true"), f[1] == QLatin1String("true"),
                              QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt())});
        }
        return found;
    }

    // The popups over a stretch of time, as a script inside KWin records
    // them: it looks whenever a window comes or goes and every 10 ms between,
    // and notes each moment at which the popups changed.
    struct Moment
    {
        qint64 ms = 0; // KWin's clock
        // Each popup window by KWin's id for it, and whether it is critical.
        QList<std::pair<QString, bool>> popups;
    };
    // Starts the record; empty on success, else why not.
    QString startWatching()
    {
        m_watch = QStringLiteral("drahtwachtwatch%1").arg(++m_scripts);
        const QString script = QStringLiteral(R"js(
const TAG = "%1";
let last = null;
function look(added, removed) {
    const now = [];
    const all = workspace.windowList ? workspace.windowList() : workspace.clientList();
    if (added && all.indexOf(added) < 0)
        all.push(added);
    for (const w of all)
        if (w !== removed && (w.notification || w.criticalNotification))
            now.push(w.internalId + ":" + (w.criticalNotification ? "critical" : "normal"));
    const text = now.join(",");
    if (text !== last) {
        last = text;
        print(TAG, Date.now(), "[" + text + "]");
    }
}
const timer = new QTimer();
timer.interval = 10;
timer.timeout.connect(function() { look(null, null); });
timer.start();
(workspace.windowAdded || workspace.clientAdded).connect(function(w) { look(w, null); });
(workspace.windowRemoved || workspace.clientRemoved).connect(function(w) { look(null, w); });
look(null, null);
print(TAG, "started");
)js")
                                   .arg(m_watch);
        if (!load(m_watch, script))
            return QStringLiteral("KWin did not take the watching script");
        if (!waitFor([&] { return m_kwin.log().contains(m_watch + QStringLiteral(" started")); },
                     10000))
            return QStringLiteral("KWin's watching script did not start: ") +
                   m_kwin.log().right(2000);
        return {};
    }
    // Every moment since startWatching() at which the popups changed, the
    // first one being what was there at the start; nothing when the script
    // is not known to have seen up to now.
    std::optional<QList<Moment>> stopWatching()
    {
        // A script run now is a barrier: KWin has looked at everything before it.
        const bool barrier = run(QStringLiteral("print(TAG, Date.now());\n")).has_value();
        scripting(QStringLiteral("unloadScript"), {m_watch});
        if (!barrier)
            return std::nullopt;
        QList<Moment> moments;
        const QRegularExpression line(QStringLiteral("%1 (\\d+) \\[([^\\]]*)\\]").arg(m_watch));
        for (auto it = line.globalMatch(m_kwin.log()); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            Moment moment;
            moment.ms = m.captured(1).toLongLong();
            for (const QString &popup : m.captured(2).split(u',', Qt::SkipEmptyParts))
                moment.popups.append({popup.section(u':', 0, 0),
                                      popup.section(u':', 1) == QLatin1String("critical")});
            moments << moment;
        }
        return moments;
    }
    // As the window menu's "Vollbild" would.
    void makeFullScreen(long pid)
    {
        run(QStringLiteral("for (const w of windows) if (w.pid === %1) w.fullScreen = true;\n")
                .arg(pid));
    }

    // Closes the process's windows, as their title bar button would.
    void close(long pid)
    {
        run(QStringLiteral("for (const w of windows) if (w.pid === %1) w.closeWindow();\n")
                .arg(pid));
    }

    // What the screen shows in area; null when KWin gave nothing, and then
    // failure() says why.
    QImage grab(const QRect &area)
    {
        // KWin 6 loads its screenshot effect on demand, where it can.
        if (!m_effectAsked) {
            m_effectAsked = true;
            QDBusMessage load = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.KWin"), QStringLiteral("/Effects"),
                QStringLiteral("org.kde.kwin.Effects"), QStringLiteral("loadEffect"));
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
            m_failure = QStringLiteral("%1 bytes for a %2 x %3 picture")
                            .arg(data.size())
                            .arg(width)
                            .arg(height);
            return {};
        }
        return QImage(reinterpret_cast<const uchar *>(data.constData()), width, height, stride, format)
            .convertToFormat(QImage::Format_RGB32);
    }

    QString failure() const { return m_failure; }

private:
    QDBusMessage scripting(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
            QStringLiteral("org.kde.kwin.Scripting"), method);
        call.setArguments(arguments);
        return m_bus.call(call, QDBus::Block, 10000);
    }

    // Loads and starts a script of that name, with `windows` defined.
    bool load(const QString &name, const QString &body)
    {
        QFile file(m_dir.filePath(name + QStringLiteral(".js")));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("const windows = workspace.windowList ? workspace.windowList() : "
                                  "workspace.clientList();\n%1")
                       .arg(body)
                       .toUtf8());
        file.close();
        const QDBusMessage loaded =
            scripting(QStringLiteral("loadScript"), {file.fileName(), name});
        return loaded.type() == QDBusMessage::ReplyMessage &&
               scripting(QStringLiteral("start"), {}).type() == QDBusMessage::ReplyMessage;
    }
    // Runs a script in KWin with `windows` and `TAG` defined, and gives the
    // lines it printed; nothing, and failure() says why, when the script did
    // not get to its end.
    std::optional<QStringList> run(const QString &body)
    {
        const QString tag = QStringLiteral("drahtwacht%1").arg(++m_scripts);
        const QString end = tag + QStringLiteral(" end");
        const bool loaded = load(
            tag, QStringLiteral("const TAG = \"%1\";\n%2print(TAG, \"end\");\n").arg(tag, body));
        const bool ended = loaded && waitFor([&] { return m_kwin.log().contains(end); }, 10000);
        scripting(QStringLiteral("unloadScript"), {tag});
        if (!ended) {
            m_failure = loaded
                            ? QStringLiteral("KWin's script %1 did not answer within 10 s").arg(tag)
                            : QStringLiteral("KWin did not take the script %1").arg(tag);
            return std::nullopt;
        }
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
    QString m_watch;
};

} // namespace desktop
