#pragma once

#include <QByteArray>
#include <QRgb>
#include <QString>

#include <array>
#include <vector>

// An animated GIF89a in the one shape the program uses: a 256-entry global
// colour table, a looping extension, and full-size frames at (0, 0) that share
// one delay, one transparent index and one disposal method.
struct GifAnimation
{
    int width = 0;
    int height = 0;
    std::array<QRgb, 256> palette{};
    int loopCount = 0;        // 0: endless
    int delayCentiseconds = 0;
    int transparentIndex = -1;
    int disposal = 0;
    std::vector<QByteArray> frames; // width * height palette indices each
};

// Writes the file with giflib; false and a message on failure.
bool writeGif(const GifAnimation &animation, const QString &path, QString *error);
