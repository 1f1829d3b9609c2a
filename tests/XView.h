#pragma once

// What the X server itself says about the windows on it, the window manager's
// properties included, read over a connection of the test's own. Xlib stays
// inside XView.cpp: its macros clash with Qt's names.

#include <QList>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <initializer_list>

struct _XDisplay;

class XView
{
public:
    using Window = unsigned long;

    explicit XView(const QString &display);
    ~XView();
    XView(const XView &) = delete;
    XView &operator=(const XView &) = delete;

    bool isOpen() const { return m_display != nullptr; }
    // Why the connection failed.
    QString failure() const;
    Window root() const;

    // A window manager has announced itself (_NET_SUPPORTING_WM_CHECK).
    bool windowManagerRunning();
    QList<Window> clientList();
    Window activeWindow();
    // The window that holds the keyboard focus, as XGetInputFocus reports it.
    Window inputFocus();

    QString name(Window window);
    long pid(Window window);
    // A property of atoms, as their names (_NET_WM_STATE, _NET_WM_ALLOWED_ACTIONS).
    QStringList atoms(Window window, const char *property);
    // A property of 32-bit numbers (_NET_FRAME_EXTENTS, _NET_WORKAREA, WM_STATE).
    QList<long> numbers(Window window, const char *property);

    struct Geometry
    {
        QRect onRoot;
        bool viewable = false;
        bool overrideRedirect = false;
    };
    Geometry geometry(Window window);

    // The root's child that holds window: the window manager's frame, or the
    // window itself when nobody reparented it.
    Window topLevelOf(Window window);
    // The root's children, bottom to top.
    QList<Window> stacking();
    // Viewable windows of the given process (by _NET_WM_PID), whether the
    // window manager framed them or not; bottom to top.
    QList<Window> windowsOf(long pid);

    // What the window shows in rect, as the X server holds it.
    QImage grab(Window window, const QRect &rect);

    // Asks the window manager to add _NET_WM_STATE_<state> (one or two of
    // them) to the window, as a title bar button or a window menu would.
    void requestState(Window window, const char *state, const char *second = nullptr);
    // Asks the window manager to show and activate the window, as a task bar would.
    void requestActivate(Window window);
    // Asks the window manager to close the window, as its title bar button would.
    void requestClose(Window window);

    // XKB bell notifications that reached the server since watchBells().
    void watchBells();
    int bellsRung();

private:
    Window atom(const char *name);
    // Sends the window manager a client message about window, as EWMH asks.
    void askWindowManager(Window window, const char *message, std::initializer_list<long> data);

    _XDisplay *m_display = nullptr;
    int m_xkbEvent = -1;
    int m_failure = 0;
    int m_bells = 0;
};
