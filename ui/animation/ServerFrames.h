#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QWidget;
struct xcb_connection_t;

// A picture's frames kept in the X server, each shown with one copy request
// into the window. Once a lamp flashes all day, a repaint through the toolkit
// 50 times a second costs several times as much.
class ServerFrames
{
public:
    // Nothing where the display is not X11, or the window is not plain
    // 24-bit colour in the byte order of these frames (Format_RGB32).
    static std::unique_ptr<ServerFrames> create(QWidget *window, const std::vector<QImage> &frames);
    ~ServerFrames();
    ServerFrames(const ServerFrames &) = delete;
    ServerFrames &operator=(const ServerFrames &) = delete;

    // The X window these frames are shown in.
    unsigned long window() const { return m_window; }
    void show(int frame, QPoint at);

    // Plays the frames round and round on a thread of its own, each `delay`
    // long, from `first` on: a frame then costs one wake-up and one copy
    // request, and none of the event loop's work. onFrame is called on that
    // thread after each new frame.
    void play(int first, std::chrono::milliseconds delay, std::function<void(int)> onFrame);
    void stop();
    // Where the picture sits in the window, and whether all of it can be seen
    // there; the player draws nothing while it cannot.
    void place(QPoint at, bool visible);
    // The frame the player is at.
    int frame() const;

private:
    ServerFrames() = default;
    void copy(int frame, QPoint at);
    void run();
    void halt();

    xcb_connection_t *m_connection = nullptr;
    unsigned long m_window = 0;
    unsigned int m_gc = 0;
    std::vector<unsigned int> m_pixmaps;
    int m_width = 0, m_height = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_player;
    // The player ends with the event loop, before the application closes its
    // connection to the server.
    QObject m_quitWatch;
    std::function<void(int)> m_onFrame;
    std::chrono::steady_clock::time_point m_due;
    std::chrono::milliseconds m_delay{0};
    // Raised by every play and stop, so that the player starts its timing afresh.
    quint64 m_generation = 0;
    int m_frame = 0;
    QPoint m_at;
    bool m_visible = false;
    bool m_playing = false;
    bool m_quit = false;
};
