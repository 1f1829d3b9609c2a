#pragma once

#include <QImage>
#include <QPoint>

#include <memory>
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

private:
    ServerFrames() = default;

    xcb_connection_t *m_connection = nullptr;
    unsigned long m_window = 0;
    unsigned int m_gc = 0;
    std::vector<unsigned int> m_pixmaps;
    int m_width = 0, m_height = 0;
};
