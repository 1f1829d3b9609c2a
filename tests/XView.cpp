/*
 * Opens a connection to an X server and answers questions about its windows by combining window
 * properties, attributes and the window tree. Property reads go through one helper that turns the
 * reply into a list of numbers, which the callers decode as ids, text or atom names. Requests
 * travel the other way, as client messages sent to the root window. The reads and requests use the
 * connection unchecked, so isOpen() has to be true first. Bell counting needs watchBells() before
 * bellsRung().
 */
#include "XView.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>
#include <vector>

namespace {

// The raw items of a property, whatever its type, with their format.
std::vector<unsigned long> property(::Display *display, ::Window window, Atom name,
                                    int *format = nullptr)
{
    Atom type = 0;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> items;
    // The length counts 32-bit units, so one read covers at most 4096 of them, 16384 bytes. A
    // property that does not exist still returns Success, with format 0 and no items.
    if (XGetWindowProperty(display, window, name, 0, 4096, False, AnyPropertyType, &type,
                           &actualFormat, &count, &after, &data) == Success &&
        data) {
        // Xlib hands 32-bit items back as longs.
        if (actualFormat == 32) {
            const auto *longs = reinterpret_cast<const unsigned long *>(data);
            items.assign(longs, longs + count);
        } else {
            // Each byte of an 8-bit property becomes one item, so a five-byte name gives five
            // items.
            items.assign(data, data + count);
        }
        XFree(data);
    }
    if (format)
        *format = actualFormat;
    return items;
}

} // namespace

XView::XView(const QString &display)
{
    // Windows come and go while they are read; a vanished one reads as empty
    // instead of ending the test through Xlib's default handler.
    XSetErrorHandler([](::Display *, XErrorEvent *) { return 0; });
    // A server that goes away (its compositor died) ends the reads, not the
    // test: Xlib would end the process.
    XSetIOErrorHandler([](::Display *) { return 0; });
    // A server that has just told its display number may not take
    // connections yet.
    for (int attempt = 0; attempt < 100 && !m_display; ++attempt) {
        int major = XkbMajorVersion, minor = XkbMinorVersion, error = 0;
        // Besides connecting, this stores the event code that bellsRung() compares against. Only a
        // refused connection is tried again, up to 100 times 50 ms apart, about 5 seconds; waiting
        // would not cure a missing extension.
        m_display = XkbOpenDisplay(display.toLocal8Bit().data(), &m_xkbEvent, &error, &major, &minor, &m_failure);
        if (m_display || m_failure != XkbOD_ConnectionRefused)
            break;
        ::usleep(50000);
    }
    // After the I/O error handler returns, Xlib calls this second handler, whose default exits the
    // process. It is set per connection, so it can only follow a successful open.
    if (m_display)
        XSetIOErrorExitHandler(m_display, [](::Display *, void *) {}, nullptr);
}

// Meaningful only while isOpen() is false: after a successful open the default branch would still
// word it as a failure.
QString XView::failure() const
{
    switch (m_failure) {
    case XkbOD_ConnectionRefused:
        return QStringLiteral("the X server refused the connection");
    case XkbOD_NonXkbServer:
        return QStringLiteral("the X server has no XKB extension");
    default:
        return QStringLiteral("XkbOpenDisplay failed (%1)").arg(m_failure);
    }
}

XView::~XView()
{
    if (m_display)
        XCloseDisplay(m_display);
}

XView::Window XView::root() const
{
    return DefaultRootWindow(m_display);
}

XView::Window XView::atom(const char *name)
{
    // False lets the server create an unknown atom, so a name nobody has used yet gives a valid
    // atom and the property read simply comes back empty.
    return XInternAtom(m_display, name, False);
}

bool XView::windowManagerRunning()
{
    return !property(m_display, root(), atom("_NET_SUPPORTING_WM_CHECK")).empty();
}

QList<XView::Window> XView::clientList()
{
    const auto items = property(m_display, root(), atom("_NET_CLIENT_LIST"));
    return QList<Window>(items.begin(), items.end());
}

XView::Window XView::activeWindow()
{
    const auto items = property(m_display, root(), atom("_NET_ACTIVE_WINDOW"));
    return items.empty() ? 0 : items.front();
}

XView::Window XView::inputFocus()
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    // Not necessarily a window id: X also reports None (0) and PointerRoot (1) here.
    return focus;
}

QString XView::name(Window window)
{
    const auto items = property(m_display, window, atom("_NET_WM_NAME"));
    // The bytes are gathered before decoding because one character can span several items: "ü"
    // arrives as 0xC3 and 0xBC.
    QByteArray utf8;
    for (unsigned long c : items)
        utf8.append(static_cast<char>(c));
    return QString::fromUtf8(utf8);
}

long XView::pid(Window window)
{
    const auto items = property(m_display, window, atom("_NET_WM_PID"));
    return items.empty() ? 0 : static_cast<long>(items.front());
}

QStringList XView::atoms(Window window, const char *name)
{
    QStringList names;
    for (unsigned long a : property(m_display, window, atom(name))) {
        char *text = XGetAtomName(m_display, a);
        names << QString::fromLatin1(text);
        XFree(text);
    }
    return names;
}

QList<long> XView::numbers(Window window, const char *name)
{
    QList<long> values;
    int format = 0;
    const auto items = property(m_display, window, atom(name), &format);
    // Byte-sized properties are refused rather than returned as numbers; a missing property has
    // format 0 and gives an empty list too.
    if (format == 32)
        for (unsigned long v : items)
            values << static_cast<long>(v);
    return values;
}

XView::Geometry XView::geometry(Window window)
{
    Geometry g;
    XWindowAttributes attributes{};
    // A window that has vanished yields the default Geometry, not viewable, which windowsOf()
    // relies on to skip it.
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return g;
    int x = 0, y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, so the window's own origin is
    // translated instead. A client at (4, 24) in a borderless frame at (100, 50) comes out at
    // (104, 74).
    XTranslateCoordinates(m_display, window, root(), 0, 0, &x, &y, &child);
    g.onRoot = QRect(x, y, attributes.width, attributes.height);
    g.viewable = attributes.map_state == IsViewable;
    g.overrideRedirect = attributes.override_redirect;
    return g;
}

XView::Window XView::topLevelOf(Window window)
{
    for (;;) {
        ::Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, window, &rootWindow, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        // The root has no parent, so asking about the root returns the root itself.
        if (parent == rootWindow || parent == 0)
            return window;
        window = parent;
    }
}

QList<XView::Window> XView::stacking()
{
    ::Window rootWindow = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    QList<Window> order;
    if (XQueryTree(m_display, root(), &rootWindow, &parent, &children, &count) && children) {
        order = QList<Window>(children, children + count);
        XFree(children);
    }
    return order;
}

QList<XView::Window> XView::windowsOf(long processId)
{
    QList<Window> found;
    for (Window top : stacking()) {
        if (!geometry(top).viewable)
            continue;
        // A framed window sits one level down, inside its frame.
        QList<Window> candidates{top};
        ::Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_display, top, &rootWindow, &parent, &children, &count) && children) {
            candidates += QList<Window>(children, children + count);
            XFree(children);
        }
        // Viewability is checked again because a child can be unmapped inside a visible frame. If
        // frame and child both carry the process id, both are listed.
        for (Window w : candidates)
            if (pid(w) == processId && geometry(w).viewable)
                found << w;
    }
    return found;
}

QImage XView::grab(Window window, const QRect &rect)
{
    // The server refuses a rectangle reaching outside the window or a window that is not viewable;
    // the error handler swallows that and the result is a null image.
    XImage *image = XGetImage(m_display, window, rect.x(), rect.y(), static_cast<unsigned>(rect.width()),
                              static_cast<unsigned>(rect.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage copy(rect.size(), QImage::Format_RGB32);
    // XGetPixel hides the image's byte order and depth. The top byte is forced to 0xff, as
    // Format_RGB32 expects.
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            copy.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xff000000u);
    XDestroyImage(image);
    return copy;
}

void XView::askWindowManager(Window window, const char *message, std::initializer_list<long> data)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(message);
    event.xclient.format = 32;
    int i = 0;
    // A client message holds five longs, so data may have at most five values; those not given
    // stay 0.
    for (const long value : data)
        event.xclient.data.l[i++] = value;
    // Window managers select these events on the root, which is how the message reaches them. The
    // sync ensures the server has processed it, not that the window manager has acted, so callers
    // must wait for the effect.
    XSendEvent(m_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(m_display, False);
}

// The source 2 is a pager, a task bar or a title bar: on the user's behalf.
void XView::requestState(Window window, const char *state, const char *second)
{
    // "FULLSCREEN" becomes the atom _NET_WM_STATE_FULLSCREEN. Without a second state the message
    // carries 0 in its place, meaning no further state.
    const auto named = [this](const char *name) {
        return name ? static_cast<long>(atom(QByteArray("_NET_WM_STATE_").append(name).constData())) : 0L;
    };
    askWindowManager(window, "_NET_WM_STATE", {1 /* add */, named(state), named(second), 2});
}

void XView::requestActivate(Window window)
{
    // Here the source comes before the timestamp; _NET_CLOSE_WINDOW below takes them the other way
    // round.
    askWindowManager(window, "_NET_ACTIVE_WINDOW", {2, CurrentTime});
}

void XView::requestClose(Window window)
{
    askWindowManager(window, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
}

void XView::watchBells()
{
    XkbSelectEvents(m_display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    // Makes sure the selection is in force before returning, so a bell another program rings
    // afterwards is reported.
    XSync(m_display, False);
    m_bells = 0;
}

int XView::bellsRung()
{
    // Fetches events the server has already sent, so the loop drains them without blocking. The
    // count accumulates across calls: one bell, then another, reads 1 and then 2.
    XSync(m_display, False);
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        // XKB events share a single event code, so the subtype has to be checked as well.
        if (event.type == m_xkbEvent &&
            reinterpret_cast<XkbEvent *>(&event)->any.xkb_type == XkbBellNotify)
            ++m_bells;
    }
    return m_bells;
}
