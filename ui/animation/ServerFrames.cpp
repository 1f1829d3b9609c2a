/*
 * Uploads the frames to the X server as pixmaps and shows each by copying it into the window,
 * either on request or in a timed loop on a player thread. The caller's thread sets position,
 * visibility and playback under m_mutex, and the player reads them under the same lock, woken
 * through m_changed when playback changes. The thread starts with the first play and then serves
 * later ones too; halt ends it for good, at application quit or destruction.
 */
#include "ServerFrames.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

std::unique_ptr<ServerFrames> ServerFrames::create(QWidget *window,
                                                   const std::vector<QImage> &frames)
{
    // Other platforms may offer the X11 interface too (offscreen does) without a connection of
    // their own.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb") || frames.empty() ||
        window->devicePixelRatio() != 1.0)
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    // winId() makes the widget native if it was not yet, so it is asked for only once X11 is
    // certain.
    const auto target = static_cast<xcb_window_t>(window->winId());

    // Only the common case: depth 24 stored as 32 bits a pixel, least
    // significant byte first, which is how Format_RGB32 lies in memory.
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, target), nullptr);
    if (!geometry)
        return nullptr;
    const uint8_t depth = geometry->depth;
    std::free(geometry);
    const xcb_setup_t *setup = xcb_get_setup(connection);
    bool plain = depth == 24 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    bool formatFound = false;
    // Depth 24 may also be stored packed in 24 bits, so the server's own format list decides.
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem;
         xcb_format_next(&format))
        if (format.data->depth == 24)
            formatFound = format.data->bits_per_pixel == 32;
    plain = plain && formatFound;
    // Rows must follow each other without padding, since each frame is sent as one block.
    for (const QImage &frame : frames)
        plain = plain && frame.format() == QImage::Format_RGB32 &&
                frame.size() == frames.front().size() && frame.bytesPerLine() == frame.width() * 4;
    if (!plain)
        return nullptr;

    std::unique_ptr<ServerFrames> made(new ServerFrames);
    made->m_connection = connection;
    made->m_window = target;
    made->m_width = frames.front().width();
    made->m_height = frames.front().height();
    made->m_gc = xcb_generate_id(connection);
    // Otherwise the server would answer each copy from a pixmap with a NoExpose event.
    const uint32_t noExposures = 0;
    std::vector<xcb_void_cookie_t> requests;
    requests.push_back(xcb_create_gc_checked(connection, made->m_gc, target,
                                             XCB_GC_GRAPHICS_EXPOSURES, &noExposures));
    for (const QImage &frame : frames) {
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        requests.push_back(xcb_create_pixmap_checked(connection, depth, pixmap, target,
                                                     static_cast<uint16_t>(made->m_width),
                                                     static_cast<uint16_t>(made->m_height)));
        made->m_pixmaps.push_back(pixmap);
        requests.push_back(xcb_put_image_checked(
            connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, made->m_gc,
            static_cast<uint16_t>(made->m_width), static_cast<uint16_t>(made->m_height), 0, 0, 0,
            depth, static_cast<uint32_t>(frame.sizeInBytes()), frame.constBits()));
    }
    // Anything the server refused: better the toolkit's way then.
    bool refused = false;
    // Checked only after all are sent, so that the uploads do not wait for the server one by one.
    // The loop goes on after a refusal because xcb keeps the error of a checked request until it
    // is fetched.
    for (const xcb_void_cookie_t request : requests) {
        if (xcb_generic_error_t *error = xcb_request_check(connection, request)) {
            std::free(error);
            refused = true;
        }
    }
    if (refused)
        return nullptr;
    return made;
}

ServerFrames::~ServerFrames()
{
    // The player uses the pixmaps and the graphics context, so it must have ended before they are
    // freed.
    halt();
    // Without the application its connection is gone, and the server has
    // freed everything with it.
    if (!qGuiApp)
        return;
    for (const unsigned int pixmap : m_pixmaps)
        xcb_free_pixmap(m_connection, pixmap);
    if (m_gc)
        xcb_free_gc(m_connection, m_gc);
    xcb_flush(m_connection);
}

// Draws at once, whatever place() last said about visibility.
void ServerFrames::show(int frame, QPoint at)
{
    const std::lock_guard lock(m_mutex);
    copy(frame, at);
}

void ServerFrames::play(int first, std::chrono::milliseconds delay, std::function<void(int)> onFrame)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_quit)
            return;
        m_frame = first;
        m_delay = delay;
        m_onFrame = std::move(onFrame);
        m_due = std::chrono::steady_clock::now();
        m_playing = true;
        ++m_generation;
        // Uses the position last given to place(), so that call has to come first for the first
        // frame to appear here.
        if (m_visible)
            copy(first, m_at);
    }
    if (!m_player.joinable()) {
        QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, &m_quitWatch, [this] { halt(); });
        m_player = std::thread(&ServerFrames::run, this);
    }
    m_changed.notify_all();
}

// Waits for the player, including a callback under way: it must not be called from onFrame, nor
// may onFrame wait for the thread that calls it.
void ServerFrames::halt()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_player.joinable())
        m_player.join();
}

// Does not wait for the player: no further frame is drawn, but a callback already begun may still
// be running on return.
void ServerFrames::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_playing = false;
        ++m_generation;
    }
    m_changed.notify_all();
}

// Only stores the values; the window changes with the next frame drawn.
void ServerFrames::place(QPoint at, bool visible)
{
    const std::lock_guard lock(m_mutex);
    m_at = at;
    m_visible = visible;
}

int ServerFrames::frame() const
{
    const std::lock_guard lock(m_mutex);
    return m_frame;
}

void ServerFrames::run()
{
    using namespace std::chrono;
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_playing) {
            m_changed.wait(lock);
            continue;
        }
        // A stop followed at once by a play leaves m_playing true, so only the changed number
        // tells the player that its wait is out of date.
        const quint64 generation = m_generation;
        // Due times add up from the start, so late wake-ups do not make the cycle drift.
        m_due += m_delay;
        // With a delay of 20 ms, frames fall due at 20, 40 and 60 ms after play; waking at 23
        // still leaves the next one due at 40.
        if (m_changed.wait_until(lock, m_due, [&] { return m_quit || m_generation != generation; }))
            continue;
        m_frame = (m_frame + 1) % static_cast<int>(m_pixmaps.size());
        if (m_visible)
            copy(m_frame, m_at);
        // After a long stall start the timing afresh rather than racing
        // through the missed frames.
        if (const auto now = steady_clock::now(); now - m_due > seconds(1))
            m_due = now;
        if (m_onFrame) {
            // A copy: a new play may replace the callback while this one runs.
            const std::function<void(int)> onFrame = m_onFrame;
            const int frame = m_frame;
            // The callback runs unlocked, so it may call play, stop or frame without blocking on
            // the mutex.
            lock.unlock();
            onFrame(frame);
            lock.lock();
        }
    }
}

// Callers hold m_mutex and pass a frame index within m_pixmaps.
void ServerFrames::copy(int frame, QPoint at)
{
    xcb_copy_area(m_connection, m_pixmaps[static_cast<std::size_t>(frame)],
                  static_cast<xcb_window_t>(m_window), m_gc, 0, 0, static_cast<int16_t>(at.x()),
                  static_cast<int16_t>(at.y()), static_cast<uint16_t>(m_width),
                  static_cast<uint16_t>(m_height));
    // Without the flush the request could stay in xcb's buffer and the frame would show late.
    xcb_flush(m_connection);
}
