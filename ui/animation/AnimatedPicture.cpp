#include "AnimatedPicture.h"

#include <QPainter>

AnimatedPicture::AnimatedPicture(QWidget *parent) : QWidget(parent)
{
    // A default timer may be off by 5 %; the lamp's 20 ms frames need better.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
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
}

void AnimatedPicture::StopAnimation()
{
    if (!m_playing)
        return;
    m_playing = false;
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
    // Due times add up from the start, so late ticks do not make the cycle drift.
    m_nextDueMs += m_gif.delaysMs[static_cast<std::size_t>(m_frame)];
    m_timer.start(static_cast<int>(std::max<qint64>(0, m_nextDueMs - m_clock.elapsed())));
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
    showFrame(next);
    scheduleNext();
}

void AnimatedPicture::showFrame(int frame)
{
    m_frame = frame;
    update();
    Q_EMIT frameShown(frame);
}

void AnimatedPicture::paintEvent(QPaintEvent *)
{
    if (m_gif.frames.empty())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, m_gif.frames[static_cast<std::size_t>(m_frame)]);
}

void AnimatedPicture::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_autoStart)
        StartAnimation();
}
