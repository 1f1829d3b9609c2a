#pragma once

#include "GifDecoder.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

// Plays a GIF animation with its own frame delays and loop count. The widget is
// exactly as large as its picture and paints nothing where the picture is
// transparent, so the window's background shows through.
//
// While its window cannot be seen (minimised, or not exposed: on another
// workspace, or on Wayland given no frame callbacks), the picture plays on by
// the clock alone, with no timer: shown again, it takes up the frame that the
// clock gives, or stands still if its last cycle ended meanwhile.
class AnimatedPicture : public QWidget
{
    Q_OBJECT

public:
    explicit AnimatedPicture(QWidget *parent = nullptr);

    // Takes the picture (the bytes of a GIF file); false if it cannot be decoded.
    bool setPicture(const QByteArray &gifData);

    // Member 1: play from the first frame, unless already playing.
    void StartAnimation();
    // Member 2: stand still on the still frame.
    void StopAnimation();
    // Member 4: play as soon as a picture is set and whenever it is shown; off
    // unless switched on.
    void setAutoStart(bool on);
    bool autoStart() const { return m_autoStart; }

    // The frame shown while the picture stands still (before the first start,
    // after a stop, after the last cycle).
    void setStillFrame(int frame);

    bool isPlaying() const { return m_playing; }
    int currentFrame() const { return m_frame; }
    // Frames shown while playing, since the picture was made.
    quint64 framesShown() const { return m_framesShown; }
    int frameCount() const { return static_cast<int>(m_gif.frames.size()); }
    int loopCount() const { return m_gif.loopCount; }
    QImage frameImage(int frame) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void frameShown(int frame);
    void finished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow();
    bool windowSeen() const;
    void seen(bool exposed);
    void catchUp();
    void advance();
    void scheduleNext();
    bool framesOfOneLength() const;
    void showFrame(int frame);
    void composeFrames();

    DecodedGif m_gif;
    // The frames laid over the parent's plain background; empty when it has none.
    std::vector<QImage> m_composed;
    quint64 m_framesShown = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nextDueMs = 0;
    int m_frame = 0;
    int m_stillFrame = 0;
    int m_cyclesDone = 0;
    bool m_playing = false;
    // Playing, but its window cannot be seen: no timer runs.
    bool m_resting = false;
    bool m_autoStart = false;
    // The window whose exposure decides whether the timer runs.
    QPointer<QWindow> m_window;
};
