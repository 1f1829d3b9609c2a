/*
 * Streams an indexed animation to disk through giflib, one block at a time, in the order the
 * format demands: screen descriptor with the global colour table, loop extension, then a control
 * block, an image descriptor and the rows for each frame. Any failing step stores a message and
 * returns false, while the owning pointer closes the handle. Success is reported only after an
 * explicit close has gone through.
 */
#include "GifWriter.h"

#include <QFile>

#include <gif_lib.h>

#include <memory>

namespace {

struct GifCloser
{
    // Runs on early returns, where an error is already being reported, so the close result is
    // dropped.
    void operator()(GifFileType *gif) const { EGifCloseFile(gif, nullptr); }
};

} // namespace

bool writeGif(const GifAnimation &a, const QString &path, QString *error)
{
    // Dereferences error unchecked, so callers must pass a valid pointer.
    auto fail = [&](const QString &what, int code) {
        *error = what + QStringLiteral(": ") + QString::fromUtf8(GifErrorString(code));
        return false;
    };
    int code = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpenFileName(QFile::encodeName(path).constData(), false, &code));
    if (!gif)
        return fail(QStringLiteral("open ") + path, code);
    // The streaming writer would otherwise decide on GIF87a before it sees an extension.
    EGifSetGifVersion(gif.get(), true);

    std::array<GifColorType, 256> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        colours[i].Red = static_cast<GifByteType>(qRed(a.palette[i]));
        colours[i].Green = static_cast<GifByteType>(qGreen(a.palette[i]));
        colours[i].Blue = static_cast<GifByteType>(qBlue(a.palette[i]));
    }
    std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(
        GifMakeMapObject(256, colours.data()), &GifFreeMapObject);
    if (EGifPutScreenDesc(gif.get(), a.width, a.height, 8, 0, map.get()) == GIF_ERROR)
        return fail(QStringLiteral("screen descriptor"), gif->Error);

    GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // Sub-block id 1, then the count as 16 bits, low byte first: 1000 is sent as 232, 3.
    GifByteType loop[] = {1, static_cast<GifByteType>(a.loopCount & 0xff),
                          static_cast<GifByteType>((a.loopCount >> 8) & 0xff)};
    if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif.get(), sizeof netscape, netscape) == GIF_ERROR ||
        EGifPutExtensionBlock(gif.get(), sizeof loop, loop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif.get()) == GIF_ERROR)
        return fail(QStringLiteral("loop extension"), gif->Error);

    for (const QByteArray &frame : a.frames) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = a.disposal;
        gcb.UserInputFlag = false;
        gcb.DelayTime = a.delayCentiseconds;
        gcb.TransparentColor = a.transparentIndex;
        GifByteType extension[4];
        const auto length = EGifGCBToExtension(&gcb, extension);
        // A control block applies to the image that follows it, so it is repeated for each frame.
        if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR)
            return fail(QStringLiteral("graphic control extension"), gif->Error);
        if (EGifPutImageDesc(gif.get(), 0, 0, a.width, a.height, false, nullptr) == GIF_ERROR)
            return fail(QStringLiteral("image descriptor"), gif->Error);
        // EGifPutLine takes a writable row and may mask it in place, so it works on a copy.
        QByteArray pixels = frame;
        // Rows are cut out by offset, so a frame must hold width * height bytes.
        for (int y = 0; y < a.height; ++y) {
            auto *line = reinterpret_cast<GifPixelType *>(pixels.data() + y * a.width);
            if (EGifPutLine(gif.get(), line, a.width) == GIF_ERROR)
                return fail(QStringLiteral("image data"), gif->Error);
        }
    }
    // Ownership is given up first, or the deleter would close the handle a second time.
    GifFileType *raw = gif.release();
    if (EGifCloseFile(raw, &code) == GIF_ERROR)
        return fail(QStringLiteral("close"), code);
    return true;
}
