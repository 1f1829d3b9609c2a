#include "AnimatedPicture.h"

#include <QEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <functional>

AnimatedPicture::AnimatedPicture(QWidget *parent) : QWidget(parent)
{
    // A default timer may be off by 5 %; the lamp's 20 ms frames need better.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AnimatedPicture::advance);
    setAttribute(Qt::WA_TransparentForMouseEvents);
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
    showFrame(0);
    m_clock.start();
    m_nextDueMs = 0;
    scheduleNext();
    if (m_window && !windowSeen())
        seen(false);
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
    m_resting = false;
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
    m_composed.clear();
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
            m_timer.stop();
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
    showFrame(next);
    scheduleNext();
}

void AnimatedPicture::showFrame(int frame)
{
    m_frame = frame;
    if (!m_playing || !isVisible()) {
        update();
    } else if (const QWindow *handle = window()->windowHandle(); handle && handle->isExposed()) {
        // At once: waiting for the next turn of the event loop would cost a
        // second wake-up per frame. Minimised or not yet on screen, nothing is
        // painted until the window shows again.
        repaint();
    }
    if (m_playing)
        ++m_framesShown;
    Q_EMIT frameShown(frame);
}

void AnimatedPicture::paintEvent(QPaintEvent *)
{
    if (m_gif.frames.empty())
        return;
    QPainter painter(this);
    const auto frame = static_cast<std::size_t>(m_frame);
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
    watchWindow();
    if (m_autoStart)
        StartAnimation();
}

void AnimatedPicture::watchWindow()
{
    QWindow *handle = window()->windowHandle();
    if (!handle || handle == m_window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = handle;
    m_window->installEventFilter(this);
    // Some window managers (mutter) keep a minimised window mapped and exposed.
    connect(m_window, &QWindow::windowStateChanged, this, [this] { seen(windowSeen()); });
}

bool AnimatedPicture::windowSeen() const
{
    return m_window && m_window->isExposed() && !(m_window->windowStates() & Qt::WindowMinimized);
}

bool AnimatedPicture::eventFilter(QObject *watched, QEvent *event)
{
    // The toolkit tells of every change of exposure; the window's own
    // handling of the event goes on as usual.
    if (watched == m_window && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, [this] { seen(windowSeen()); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void AnimatedPicture::seen(bool exposed)
{
    if (!m_playing)
        return;
    if (!exposed && !m_resting) {
        m_resting = true;
        m_timer.stop();
    } else if (exposed && m_resting) {
        m_resting = false;
        catchUp();
    }
}

void AnimatedPicture::catchUp()
{
    // The frame the clock gives, as if every frame had been shown meanwhile.
    const auto &delays = m_gif.delaysMs;
    qint64 cycle = 0;
    for (const int delay : delays)
        cycle += delay;
    const qint64 now = m_clock.elapsed();
    const qint64 cycles = cycle > 0 ? now / cycle : 0;
    if (m_gif.loopCount != 0 && cycles >= m_gif.loopCount) {
        m_playing = false;
        showFrame(m_stillFrame);
        Q_EMIT finished();
        return;
    }
    qint64 start = cycles * cycle;
    int frame = 0;
    while (cycle > 0 && start + delays[static_cast<std::size_t>(frame)] <= now)
        start += delays[static_cast<std::size_t>(frame++)];
    m_cyclesDone = int(cycles);
    m_nextDueMs = start;
    showFrame(frame);
    m_timer.stop();
    scheduleNext();
}
