#include "AnimatedPicture.h"

#include <QEvent>
#include <QMetaMethod>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <functional>

AnimatedPicture::AnimatedPicture(QWidget *parent) : QWidget(parent)
{
    // A default timer may be off by 5 %; the lamp's 20 ms frames need better.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AnimatedPicture::advance);
    m_placeCheck.setInterval(500);
    connect(&m_placeCheck, &QTimer::timeout, this, &AnimatedPicture::placePlayer);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

AnimatedPicture::~AnimatedPicture()
{
    // The player's thread counts into this object.
    m_serverFrames.reset();
}

bool AnimatedPicture::setPicture(const QByteArray &gifData)
{
    StopAnimation();
    m_gif = decodeGif(gifData);
    if (!m_gif.isValid()) {
        qWarning("animated picture: %s", qPrintable(m_gif.error));
        m_gif = DecodedGif{};
        setFixedSize(0, 0);
        return false;
    }
    setFixedSize(m_gif.size());
    composeFrames();
    m_stillFrame = std::clamp(m_stillFrame, 0, frameCount() - 1);
    showFrame(m_stillFrame);
    if (m_autoStart)
        StartAnimation();
    return true;
}

void AnimatedPicture::StartAnimation()
{
    if (m_playing || m_gif.frames.empty())
        return;
    m_playing = true;
    m_cyclesDone = 0;
    if (startPlayer(0))
        return;
    showFrame(0);
    playOnTimer();
}

void AnimatedPicture::playOnTimer()
{
    m_clock.start();
    m_nextDueMs = 0;
    scheduleNext();
}

bool AnimatedPicture::framesOfOneLength() const
{
    const auto &delays = m_gif.delaysMs;
    return std::adjacent_find(delays.begin(), delays.end(), std::not_equal_to<>()) == delays.end();
}

void AnimatedPicture::StopAnimation()
{
    if (!m_playing)
        return;
    m_playing = false;
    stopPlayer();
    m_timer.stop();
    showFrame(m_stillFrame);
}

void AnimatedPicture::setAutoStart(bool on)
{
    m_autoStart = on;
    if (on && isVisible())
        StartAnimation();
}

void AnimatedPicture::setStillFrame(int frame)
{
    m_stillFrame = frame;
    if (!m_gif.frames.empty()) {
        m_stillFrame = std::clamp(frame, 0, frameCount() - 1);
        if (!m_playing)
            showFrame(m_stillFrame);
    }
}

int AnimatedPicture::currentFrame() const
{
    return m_onPlayer ? m_serverFrames->frame() : m_frame;
}

QImage AnimatedPicture::frameImage(int frame) const
{
    return frame >= 0 && frame < frameCount() ? m_gif.frames[static_cast<std::size_t>(frame)] : QImage();
}

QSize AnimatedPicture::sizeHint() const
{
    return m_gif.size();
}

void AnimatedPicture::scheduleNext()
{
    // Frames of one length (both pictures have them) get a repeating timer:
    // setting a timer up again for every frame costs more than the frame.
    const auto &delays = m_gif.delaysMs;
    if (framesOfOneLength()) {
        if (!m_timer.isActive() || m_timer.isSingleShot()) {
            m_timer.setSingleShot(false);
            m_timer.start(delays.front());
        }
        return;
    }
    // Due times add up from the start, so late ticks do not make the cycle drift.
    m_nextDueMs += delays[static_cast<std::size_t>(m_frame)];
    m_timer.setSingleShot(true);
    m_timer.start(static_cast<int>(std::max<qint64>(0, m_nextDueMs - m_clock.elapsed())));
}

void AnimatedPicture::composeFrames()
{
    // Where the parent paints one plain colour, each frame is laid over it
    // once: a frame then paints itself whole, and nothing beneath it has to
    // be painted again 50 times a second.
    if (m_onPlayer) {
        // The player's frames are the old ones: the timer goes on, and hands
        // back to a player with the new frames at the next frame.
        stopPlayer();
        playOnTimer();
    }
    m_composed.clear();
    m_serverFrames.reset();
    const QWidget *parent = parentWidget();
    const QBrush background = parent ? parent->palette().brush(parent->backgroundRole()) : QBrush();
    const bool plain = parent && (parent->isWindow() || parent->autoFillBackground()) &&
                       background.style() == Qt::SolidPattern && background.color().alpha() == 255;
    setAttribute(Qt::WA_OpaquePaintEvent, plain);
    if (!plain)
        return;
    for (const QImage &frame : m_gif.frames) {
        QImage composed(frame.size(), QImage::Format_RGB32);
        composed.fill(background.color());
        QPainter painter(&composed);
        painter.drawImage(0, 0, frame);
        m_composed.push_back(std::move(composed));
    }
}

void AnimatedPicture::advance()
{
    if (!m_playing)
        return;
    int next = m_frame + 1;
    if (next == frameCount()) {
        ++m_cyclesDone;
        if (m_gif.loopCount != 0 && m_cyclesDone >= m_gif.loopCount) {
            m_playing = false;
            showFrame(m_stillFrame);
            Q_EMIT finished();
            return;
        }
        next = 0;
    }
    // After a long stall (a blocked GUI thread) start the timing afresh rather
    // than racing through the missed frames.
    if (m_clock.elapsed() - m_nextDueMs > 1000)
        m_nextDueMs = m_clock.elapsed();
    if (startPlayer(next)) {
        m_timer.stop();
        return;
    }
    showFrame(next);
    scheduleNext();
}

void AnimatedPicture::showFrame(int frame)
{
    m_frame = frame;
    if (!m_playing || !isVisible()) {
        update();
    } else if (const QWindow *handle = window()->windowHandle(); !handle || !handle->isExposed()) {
        // Minimised or not yet on screen: nothing to paint until it shows.
    } else if (ServerFrames *frames = serverFrames(); frames && visibleRegion() == QRegion(rect())) {
        frames->show(frame, mapTo(window(), QPoint(0, 0)));
    } else {
        // At once: waiting for the next turn of the event loop would cost a
        // second wake-up per frame.
        repaint();
    }
    if (m_playing)
        ++m_framesShown;
    Q_EMIT frameShown(frame);
}

ServerFrames *AnimatedPicture::serverFrames()
{
    // Made once the window is on screen, again for a new window or new frames.
    if (m_composed.empty())
        return nullptr;
    if (!m_serverFrames || m_serverFrames->window() != window()->winId())
        m_serverFrames = ServerFrames::create(window(), m_composed);
    return m_serverFrames.get();
}

bool AnimatedPicture::startPlayer(int frame)
{
    // Only the endless round of frames of one length: the lamp, which runs
    // all day. It needs the window on screen, and all of the picture in view.
    const auto &delays = m_gif.delaysMs;
    const QWindow *handle = window()->windowHandle();
    if (m_onPlayer || m_gif.loopCount != 0 || delays.empty() ||
        !framesOfOneLength() ||
        !handle || !handle->isExposed() || !isVisible() || visibleRegion() != QRegion(rect()))
        return false;
    ServerFrames *frames = serverFrames();
    if (!frames)
        return false;
    m_frame = frame;
    m_onPlayer = true;
    frames->place(mapTo(window(), QPoint(0, 0)), true);
    frames->play(frame, std::chrono::milliseconds(delays.front()), [this](int shown) {
        ++m_framesShown;
        if (m_reportFrames)
            QMetaObject::invokeMethod(
                this,
                [this, shown] {
                    if (m_onPlayer)
                        Q_EMIT frameShown(shown);
                },
                Qt::QueuedConnection);
    });
    window()->windowHandle()->installEventFilter(this);
    m_placeCheck.start();
    ++m_framesShown;
    Q_EMIT frameShown(frame);
    return true;
}

void AnimatedPicture::stopPlayer()
{
    if (!m_onPlayer)
        return;
    m_serverFrames->stop();
    m_frame = m_serverFrames->frame();
    m_onPlayer = false;
    m_placeCheck.stop();
    if (QWindow *handle = window()->windowHandle())
        handle->removeEventFilter(this);
}

void AnimatedPicture::placePlayer()
{
    if (!m_onPlayer)
        return;
    const QWindow *handle = window()->windowHandle();
    const bool exposed = handle && handle->isExposed() && isVisible();
    // Partly covered, or in a window of its own now: the timer paints through
    // the toolkit until the player can take over again.
    if (!handle || m_serverFrames->window() != window()->winId() ||
        (exposed && visibleRegion() != QRegion(rect()))) {
        stopPlayer();
        playOnTimer();
        return;
    }
    // Minimised or hidden: the player goes on counting frames and draws none.
    m_serverFrames->place(mapTo(window(), QPoint(0, 0)), exposed);
}

bool AnimatedPicture::event(QEvent *event)
{
    const bool done = QWidget::event(event);
    if (event->type() == QEvent::Move || event->type() == QEvent::Show || event->type() == QEvent::Hide)
        placePlayer();
    return done;
}

bool AnimatedPicture::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == window()->windowHandle())
        placePlayer();
    return QWidget::eventFilter(watched, event);
}

void AnimatedPicture::connectNotify(const QMetaMethod &signal)
{
    QWidget::connectNotify(signal);
    // The player reports each frame to the event loop only for someone who listens.
    if (signal == QMetaMethod::fromSignal(&AnimatedPicture::frameShown))
        m_reportFrames = true;
}

void AnimatedPicture::paintEvent(QPaintEvent *)
{
    if (m_gif.frames.empty())
        return;
    QPainter painter(this);
    const auto frame = static_cast<std::size_t>(currentFrame());
    painter.drawImage(0, 0, m_composed.empty() ? m_gif.frames[frame] : m_composed[frame]);
}

void AnimatedPicture::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The parent's colours changed (a new desktop theme), or the picture has a new parent.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        composeFrames();
}

void AnimatedPicture::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_autoStart)
        StartAnimation();
}
