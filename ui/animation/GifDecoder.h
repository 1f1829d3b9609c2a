#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

// A GIF animation decoded into full frames, each already composed over the
// frames before it as its disposal method asks; transparent pixels stay
// transparent so that the window behind shows through.
struct DecodedGif
{
    std::vector<QImage> frames;
    std::vector<int> delaysMs;
    // Cycles to play: 0 endless. Without a looping extension a GIF plays once.
    int loopCount = 1;
    QString error;

    bool isValid() const { return !frames.empty() && error.isEmpty(); }
    QSize size() const { return frames.empty() ? QSize() : frames.front().size(); }
};

DecodedGif decodeGif(const QByteArray &data);
