/*
 * Writes small three-frame GIFs through writeGif, loads them into AnimatedPicture and compares the
 * frames it shows, and when, with what loop count, delay and disposal demand. fixtureGif supplies
 * the bytes; record ties frameShown to a Trace, so the timing tests call it before StartAnimation
 * and then wait for finished. The compositing test grabs the parent widget and reads single pixels
 * instead. Two pictures built in as resources go through decodeGif directly, without a widget.
 */
#include "AnimatedPicture.h"
#include "GifWriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// window is the parent's background in the compositing test. It differs from all three frame
// colours, so a cleared corner cannot be mistaken for a painted one. key is the colour behind the
// transparent palette index.
constexpr QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
               key = qRgb(252, 4, 252), window = qRgb(10, 200, 30);

// 4 x 4 pixels, three frames. Frame n paints everything in colour n+1, except
// that frames 2 and 3 leave their top-left pixel transparent.
QByteArray fixtureGif(int loops, int delayCs, int disposal)
{
    GifAnimation a;
    a.width = a.height = 4;
    a.palette[0] = key;
    a.palette[1] = red;
    a.palette[2] = green;
    a.palette[3] = blue;
    a.loopCount = loops;
    a.delayCentiseconds = delayCs;
    a.transparentIndex = 0;
    a.disposal = disposal;
    for (char colour : {1, 2, 3}) {
        QByteArray pixels(16, colour);
        if (colour > 1)
            pixels[0] = 0;
        a.frames.push_back(pixels);
    }
    // writeGif takes a path, so the bytes go through a temporary folder; readAll copies them out
    // before the folder is removed at return.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.gif"));
    QString error;
    if (!writeGif(a, path, &error))
        qFatal("fixture: %s", qPrintable(error));
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray resource(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Frames shown and the milliseconds at which they were shown.
struct Trace
{
    QList<int> frames;
    QList<qint64> at;
};

// The lambda holds references, so trace and clock have to live as long as frames can still be
// shown. The still frame at the end of a run is reported too, which is why two loops of three give
// seven entries.
void record(AnimatedPicture &picture, Trace &trace, const QElapsedTimer &clock)
{
    QObject::connect(&picture, &AnimatedPicture::frameShown, &picture, [&trace, &clock](int frame) {
        trace.frames << frame;
        trace.at << clock.elapsed();
    });
}

} // namespace

class AnimatedPictureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playsExactlyTheLoopCountAtItsOwnDelays()
    {
        AnimatedPicture picture;
        QVERIFY(picture.setPicture(fixtureGif(2, 2, 0)));
        QElapsedTimer clock;
        Trace trace;
        record(picture, trace, clock);
        QSignalSpy finished(&picture, &AnimatedPicture::finished);

        clock.start();
        picture.StartAnimation();
        QVERIFY(finished.wait(3000));
        // Two cycles of three frames, then back to the still frame.
        QCOMPARE(trace.frames, (QList<int>{0, 1, 2, 0, 1, 2, 0}));
        QVERIFY(!picture.isPlaying());
        // Frame i falls due 20 ms * i after the start, and never comes before
        // it. How punctual it is on an idle machine is the benchmark's matter.
        for (int i = 1; i < trace.at.size(); ++i) {
            // With the first frame at 0 ms, frame 3 is due at 60: a stamp of 59 still passes, 58
            // fails. The last entry, i = 6, is the return to the still frame at 120 ms.
            const qint64 due = trace.at.first() + 20 * i;
            QVERIFY2(trace.at[i] >= due - 1, qPrintable(QStringLiteral("frame %1 %2 ms early").arg(i).arg(due - trace.at[i])));
        }

        // A new start plays the full count again.
        trace = {};
        picture.StartAnimation();
        // wait() needs a new finished signal during this call; the one from the first run does not
        // count.
        QVERIFY(finished.wait(3000));
        QCOMPARE(trace.frames.size(), 7);
    }

    // A delay of 100 ms a frame leaves time for both extra starts in the middle of the run. Had
    // one of them begun anew, the trace would hold more than seven entries.
    void startWhilePlayingIsHarmless()
    {
        AnimatedPicture picture;
        QVERIFY(picture.setPicture(fixtureGif(2, 10, 0)));
        QElapsedTimer clock;
        clock.start();
        Trace trace;
        record(picture, trace, clock);
        QSignalSpy finished(&picture, &AnimatedPicture::finished);
        picture.StartAnimation();
        QTRY_VERIFY(trace.frames.size() >= 2);
        QVERIFY(picture.isPlaying());
        picture.StartAnimation();
        picture.StartAnimation();
        QVERIFY(finished.wait(3000));
        QCOMPARE(trace.frames, (QList<int>{0, 1, 2, 0, 1, 2, 0}));
    }

    void stopAndStartAgain()
    {
        AnimatedPicture picture;
        QVERIFY(picture.setPicture(fixtureGif(0, 2, 0)));
        QSignalSpy shown(&picture, &AnimatedPicture::frameShown);
        picture.StopAnimation(); // still: nothing happens
        QCOMPARE(shown.count(), 0);
        QVERIFY(!picture.isPlaying());

        picture.StartAnimation();
        QTRY_VERIFY(shown.count() >= 5);
        picture.StopAnimation();
        QVERIFY(!picture.isPlaying());
        QCOMPARE(picture.currentFrame(), 0);
        // Counted after StopAnimation, so that a still frame shown by the stop itself is included.
        // The 100 ms that follow are five frame delays, long enough for a timer left running to
        // show.
        const int afterStop = static_cast<int>(shown.count());
        QTest::qWait(100);
        QCOMPARE(shown.count(), afterStop);

        picture.StartAnimation();
        QTRY_VERIFY(shown.count() >= afterStop + 5);
        QVERIFY(picture.isPlaying()); // endless
    }

    void stillFrameBeforeTheFirstStart()
    {
        AnimatedPicture picture;
        picture.setStillFrame(2);
        QVERIFY(picture.setPicture(fixtureGif(0, 2, 0)));
        picture.setAutoStart(false);
        picture.show();
        QTest::qWait(60);
        QVERIFY(!picture.isPlaying());
        QCOMPARE(picture.currentFrame(), 2);
    }

    void disposalAndTransparency_data()
    {
        QTest::addColumn<int>("disposal");
        QTest::addColumn<QRgb>("cornerOfFrame2");
        // The tested frame's corner is transparent, so it shows what the first frame's disposal
        // left there: its red with 0, the parent's background with 2.
        QTest::newRow("none: drawn over the last frame") << 0 << red;
        QTest::newRow("background: cleared before the next frame") << 2 << window;
    }

    void disposalAndTransparency()
    {
        QFETCH(int, disposal);
        QFETCH(QRgb, cornerOfFrame2);
        QWidget parent;
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, QColor(window));
        parent.setPalette(palette);
        parent.resize(20, 20);
        auto *picture = new AnimatedPicture(&parent);
        QVERIFY(picture->setPicture(fixtureGif(0, 2, disposal)));
        QCOMPARE(picture->size(), QSize(4, 4));
        picture->move(5, 5);
        picture->setStillFrame(1);
        parent.show();
        const QImage shot = parent.grab().toImage();
        // The picture lies at (5, 5), so this is its transparent corner, (6, 6) a painted pixel
        // and (2, 2) bare parent.
        QCOMPARE(shot.pixel(5, 5), cornerOfFrame2);
        QCOMPARE(shot.pixel(6, 6), green);
        QCOMPARE(shot.pixel(2, 2), window);

        // A new desktop theme gives the parent new colours; the picture,
        // laid over the old background once, follows.
        palette.setColor(QPalette::Window, QColor(blue));
        parent.setPalette(palette);
        const QImage after = parent.grab().toImage();
        QCOMPARE(after.pixel(5, 5), cornerOfFrame2 == window ? blue : cornerOfFrame2);
        QCOMPARE(after.pixel(2, 2), blue);
    }

    void builtInPictures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("loops");
        QTest::newRow("alert") << ":/alert.gif" << QSize(16, 16) << 4 << 20 << 0;
        QTest::newRow("tier") << ":/tier.gif" << QSize(64, 88) << 10 << 50 << 1000;
    }

    void builtInPictures()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(int, frames);
        QFETCH(int, delay);
        QFETCH(int, loops);
        const DecodedGif gif = decodeGif(resource(name));
        QVERIFY2(gif.isValid(), qPrintable(gif.error));
        QCOMPARE(gif.size(), size);
        QCOMPARE(static_cast<int>(gif.frames.size()), frames);
        // Parentheses pick the constructor of count and value: for tier, ten entries of 50.
        QCOMPARE(gif.delaysMs, std::vector<int>(static_cast<std::size_t>(frames), delay));
        QCOMPARE(gif.loopCount, loops);
        // The corners are transparent in every frame.
        for (const QImage &frame : gif.frames)
            QCOMPARE(qAlpha(frame.pixel(0, 0)), 0);
    }

    void garbageIsRefused()
    {
        AnimatedPicture picture;
        // Has to come before the call that warns; the test also fails if the warning does not
        // appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("animated picture: .*")));
        QVERIFY(!picture.setPicture(QByteArray("GIF89a not really")));
        picture.StartAnimation();
        QVERIFY(!picture.isPlaying());
    }
};

QTEST_MAIN(AnimatedPictureTest)
#include "tst_animatedpicture.moc"
