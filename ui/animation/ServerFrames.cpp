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
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem;
         xcb_format_next(&format))
        if (format.data->depth == 24)
            formatFound = format.data->bits_per_pixel == 32;
    plain = plain && formatFound;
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

void ServerFrames::show(int frame, QPoint at)
{
    xcb_copy_area(m_connection, m_pixmaps[static_cast<std::size_t>(frame)],
                  static_cast<xcb_window_t>(m_window), m_gc, 0, 0, static_cast<int16_t>(at.x()),
                  static_cast<int16_t>(at.y()), static_cast<uint16_t>(m_width),
                  static_cast<uint16_t>(m_height));
    xcb_flush(m_connection);
}
