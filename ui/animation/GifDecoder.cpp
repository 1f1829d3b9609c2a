/*
 * Turns GIF bytes in memory into full-size frames with their delays and loop count. giflib pulls
 * its input through a callback and reads the whole file at once; then each image is painted onto
 * one canvas, the canvas is copied out as a frame, and the image's disposal readies it for the
 * next. A missing colour table ends the work with the error set but leaves the earlier frames in
 * the result.
 */
#include "GifDecoder.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

struct Reader
{
    // Not owned: the bytes must outlive the GIF handle that reads them.
    const QByteArray *data;
    qsizetype offset = 0;
};

int readFromMemory(GifFileType *gif, GifByteType *buffer, int length)
{
    auto *reader = static_cast<Reader *>(gif->UserData);
    // Capped at what is left, so at the end of the data giflib gets a short count, which it takes
    // as a read error.
    const qsizetype n = std::min<qsizetype>(length, reader->data->size() - reader->offset);
    std::memcpy(buffer, reader->data->constData() + reader->offset, static_cast<std::size_t>(n));
    reader->offset += n;
    return static_cast<int>(n);
}

struct GifCloser
{
    void operator()(GifFileType *gif) const { DGifCloseFile(gif, nullptr); }
};

// The loop count of a NETSCAPE2.0 block in the extensions before an image, if any.
std::optional<int> loopExtension(const SavedImage &image)
{
    // The count sits in the block after the application block, low byte first: bytes 1, 5, 0 give
    // 5, and 1, 0, 1 give 256.
    for (int i = 0; i + 1 < image.ExtensionBlockCount; ++i) {
        const ExtensionBlock &app = image.ExtensionBlocks[i];
        const ExtensionBlock &sub = image.ExtensionBlocks[i + 1];
        if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
            std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && sub.ByteCount >= 3 && sub.Bytes[0] == 1)
            return sub.Bytes[1] | (sub.Bytes[2] << 8);
    }
    return std::nullopt;
}

} // namespace

DecodedGif decodeGif(const QByteArray &data)
{
    DecodedGif result;
    Reader reader{&data};
    int code = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readFromMemory, &code));
    if (!gif || DGifSlurp(gif.get()) == GIF_ERROR) {
        result.error = QString::fromUtf8(GifErrorString(gif ? gif->Error : code));
        return result;
    }
    const int width = gif->SWidth, height = gif->SHeight;
    if (width <= 0 || height <= 0 || gif->ImageCount <= 0) {
        result.error = QStringLiteral("empty picture");
        return result;
    }

    QImage canvas(width, height, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    for (int n = 0; n < gif->ImageCount; ++n) {
        const SavedImage &image = gif->SavedImages[n];
        if (n == 0) {
            if (const auto loops = loopExtension(image))
                result.loopCount = *loops;
        }
        // These defaults stand when the image has no graphics control block.
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif.get(), n, &gcb);
        const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        if (!map) {
            result.error = QStringLiteral("frame %1 has no colour table").arg(n + 1);
            return result;
        }

        const QImage before = gcb.DisposalMode == DISPOSE_PREVIOUS ? canvas.copy() : QImage();
        const GifImageDesc &d = image.ImageDesc;
        // Clipped to the canvas, but the raster is still indexed from the image's own corner: 10
        // wide at Left 5 on a canvas 12 wide, it paints columns 5 to 11, and column 7 of its top
        // row reads index 2.
        const QRect area = QRect(d.Left, d.Top, d.Width, d.Height) & canvas.rect();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(canvas.scanLine(y));
            for (int x = area.left(); x <= area.right(); ++x) {
                const int index = image.RasterBits[(y - d.Top) * d.Width + (x - d.Left)];
                // A skipped pixel keeps what the canvas already held there.
                if (index == gcb.TransparentColor || index >= map->ColorCount)
                    continue;
                const GifColorType &c = map->Colors[index];
                line[x] = qRgb(c.Red, c.Green, c.Blue);
            }
        }
        result.frames.push_back(canvas.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // Browsers play a delay of 0 or 1 hundredths at 100 ms; we honour any other.
        result.delaysMs.push_back(gcb.DelayTime > 1 ? gcb.DelayTime * 10 : 100);

        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    canvas.setPixel(x, y, qRgba(0, 0, 0, 0));
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
    }
    return result;
}
