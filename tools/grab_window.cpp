// grab_window WINDOW FILE.png: a PNG of an X11 window as it is on the screen,
// with the frame its window manager put around it. WINDOW is the client's id
// (as xdotool names it); the frame is the window it lies in below the root.
// Used by tools/screenshot.sh.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The top-level window that holds window: its frame, or window itself where
// no window manager framed it.
xcb_window_t frameOf(xcb_connection_t *connection, xcb_window_t window)
{
    for (;;) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!tree)
            return window;
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            return window;
        window = parent;
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    bool ok = false;
    const xcb_window_t client = args.size() == 3 ? args[1].toUInt(&ok, 0) : 0;
    if (!ok) {
        std::fputs("usage: grab_window WINDOW FILE.png\n", stderr);
        return 2;
    }
    const auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(frameOf(x11->connection(), client));
    if (picture.isNull() || !picture.save(args[2], "PNG")) {
        std::fprintf(stderr, "grab_window: no picture of window %s written to %s\n", qPrintable(args[1]),
                     qPrintable(args[2]));
        return 1;
    }
    return 0;
}
