// Draws the program's pictures and writes them: the alarm lamp and the jumping
// moose as GIF89a animations, the window icon as PNGs. Run at development time;
// the output is committed under assets/.
//   make_assets OUTPUT_DIR
#include "GifWriter.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The 16 standard colours, split as in a system palette: 8 at the bottom, 8 at the top.
constexpr std::array<QRgb, 16> standardColours = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};

QRgb mix(QRgb a, QRgb b, double t)
{
    auto lerp = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return qRgb(lerp(qRed(a), qRed(b)), lerp(qGreen(a), qGreen(b)), lerp(qBlue(a), qBlue(b)));
}

// Colour along a list of stops, t in [0, 1].
QRgb ramp(std::initializer_list<QRgb> stops, double t)
{
    const std::vector<QRgb> s(stops);
    const double x = std::clamp(t, 0.0, 1.0) * static_cast<double>(s.size() - 1);
    const auto i = std::min(static_cast<std::size_t>(x), s.size() - 2);
    return mix(s[i], s[i + 1], x - static_cast<double>(i));
}

// ---- alarm lamp, 16 x 16 ------------------------------------------------------

constexpr int lampSize = 16;
constexpr int lampTransparent = 10;
constexpr int glowFirst = 11, glowCount = 32; // dark red .. yellow-white
constexpr int greyFirst = 43, greyCount = 12;

GifAnimation alertLamp()
{
    GifAnimation a;
    a.width = a.height = lampSize;
    a.loopCount = 0;
    a.delayCentiseconds = 2;
    a.transparentIndex = lampTransparent;
    a.disposal = 0;
    for (int i = 0; i < 8; ++i) {
        a.palette[static_cast<std::size_t>(i)] = standardColours[static_cast<std::size_t>(i)];
        a.palette[static_cast<std::size_t>(248 + i)] = standardColours[static_cast<std::size_t>(8 + i)];
    }
    a.palette[8] = qRgb(70, 0, 0);
    a.palette[9] = qRgb(110, 20, 10);
    a.palette[lampTransparent] = qRgb(252, 4, 252);
    for (int i = 0; i < glowCount; ++i)
        a.palette[static_cast<std::size_t>(glowFirst + i)] =
            ramp({qRgb(80, 0, 0), qRgb(190, 0, 0), qRgb(255, 30, 10), qRgb(255, 140, 30),
                  qRgb(255, 225, 110), qRgb(255, 255, 225)},
                 i / double(glowCount - 1));
    for (int i = 0; i < greyCount; ++i)
        a.palette[static_cast<std::size_t>(greyFirst + i)] =
            ramp({qRgb(70, 70, 75), qRgb(235, 235, 240)}, i / double(greyCount - 1));
    for (int i = greyFirst + greyCount; i <= 65; ++i) // browns and oranges for the base
        a.palette[static_cast<std::size_t>(i)] =
            ramp({qRgb(90, 45, 20), qRgb(200, 110, 40)}, (i - greyFirst - greyCount) / 10.0);

    // The dome: half an ellipse standing on the bottom rows.
    auto inside = [](int x, int y) {
        const double dx = (x + 0.5 - 8.0) / 6.6, dy = (y + 0.5 - 14.5) / 11.5;
        return y <= 14 && dx * dx + dy * dy <= 1.0;
    };
    // Glow centre per frame: middle, left, dark, right.
    struct Glow { double x, y, strength; };
    const Glow glows[4] = {{8.0, 9.0, 1.0}, {3.8, 9.5, 1.0}, {8.0, 9.0, 0.0}, {12.2, 9.5, 1.0}};
    for (const Glow &g : glows) {
        QByteArray pixels(lampSize * lampSize, char(lampTransparent));
        for (int y = 0; y < lampSize; ++y) {
            for (int x = 0; x < lampSize; ++x) {
                if (!inside(x, y))
                    continue;
                int index;
                if (!inside(x, y - 1) || !inside(x, y - 2)) {
                    // The metal band along the top edge, lit from the upper left.
                    const double shine = 1.0 - std::abs(x - 6.0) / 8.0;
                    index = greyFirst + static_cast<int>(std::lround(shine * (greyCount - 1)));
                } else if (!inside(x - 1, y) || !inside(x + 1, y) || y == 14) {
                    index = g.strength > 0 ? 9 : 8;
                } else {
                    const double d = std::hypot(x + 0.5 - g.x, y + 0.5 - g.y);
                    const double glow = g.strength * std::pow(std::max(0.0, 1.0 - d / 6.0), 1.4);
                    const double level = (g.strength > 0 ? 0.22 : 0.06) + 0.8 * glow;
                    index = glowFirst + static_cast<int>(std::lround(std::min(level, 1.0) * (glowCount - 1)));
                }
                pixels[y * lampSize + x] = char(index);
            }
        }
        a.frames.push_back(pixels);
    }
    return a;
}

// ---- moose, 64 x 88 -------------------------------------------------------------

constexpr int mooseWidth = 64, mooseHeight = 88;
constexpr int mooseTransparent = 4;
const QRgb mooseKey = qRgb(66, 115, 49);

// The colours the moose is painted with; each gets its own palette entry.
const QColor outline(45, 25, 12), fur(122, 72, 36), furDark(92, 52, 24), furLight(150, 96, 52),
    antler(214, 184, 124), antlerDark(176, 140, 86), pale(230, 206, 164), hoof(62, 58, 54),
    hoofLight(112, 106, 100), eyeWhite(242, 238, 228), pupil(20, 14, 10), nostril(60, 34, 20);

struct Pose
{
    int lift;      // pixels above the ground
    bool crouch;   // knees bent before the jump
    bool stretch;  // legs straight in the air
    bool spread;   // hooves apart on landing
};

// Ten frames, one jump each half second; highest in frame 7.
constexpr Pose poses[10] = {{0, false, false, false}, {0, true, false, false}, {4, false, true, false},
                            {8, false, true, false},  {11, false, true, false}, {12, false, true, false},
                            {13, false, true, false}, {10, false, true, false}, {5, false, true, false},
                            {0, false, false, true}};

void drawMoose(QPainter &p, const Pose &pose)
{
    const int ground = mooseHeight - 1 - pose.lift;
    const int sink = pose.crouch ? 3 : 0;
    const int top = ground - 72 + sink; // antler tips
    p.setPen(QPen(outline, 1));

    // Legs, then hooves.
    const int hipY = top + 49, legEnd = ground - 4;
    const int spreadOut = pose.spread ? 5 : pose.stretch ? -1 : 0;
    for (int side : {-1, 1}) {
        const int hipX = 32 + side * 6;
        const int footX = 32 + side * (7 + spreadOut);
        QPolygon leg;
        leg << QPoint(hipX - 3, hipY) << QPoint(hipX + 3, hipY) << QPoint(footX + 2, legEnd)
            << QPoint(footX - 2, legEnd);
        p.setBrush(furDark);
        p.drawPolygon(leg);
        p.setBrush(hoof);
        p.drawEllipse(QRect(footX - 6, ground - 5, 12, 6));
        p.setPen(Qt::NoPen);
        p.setBrush(hoofLight);
        p.drawRect(QRect(footX - 3 + side, ground - 4, 3, 1));
        p.setPen(QPen(outline, 1));
    }

    // Body with the pale belly.
    p.setBrush(fur);
    p.drawEllipse(QRect(20, top + 28, 24, 25));
    p.setPen(Qt::NoPen);
    p.setBrush(pale);
    p.drawEllipse(QRect(26, top + 34, 12, 15));
    p.setPen(QPen(outline, 1));

    // Arms: down at the sides when standing, up in the air while jumping.
    for (int side : {-1, 1}) {
        QPolygon arm;
        const int shoulderX = 32 + side * 10, shoulderY = top + 33;
        const int handX = 32 + side * (pose.stretch ? 19 : 14), handY = pose.stretch ? top + 25 : top + 47;
        arm << QPoint(shoulderX - 2, shoulderY) << QPoint(shoulderX + 2, shoulderY)
            << QPoint(handX + 2, handY) << QPoint(handX - 2, handY);
        p.setBrush(fur);
        p.drawPolygon(arm);
        p.setBrush(hoof);
        p.drawEllipse(QRect(handX - 3, handY - 2, 6, 5));
    }

    // Antlers: broad palms with prongs, on short beams from the head.
    for (int side : {-1, 1}) {
        const int cx = 32 + side * 17;
        p.setBrush(antlerDark);
        p.drawRect(QRect(side < 0 ? 22 : 38, top + 12, 5, 4));
        QPainterPath palm;
        palm.moveTo(32 + side * 8, top + 14);
        palm.lineTo(cx + side * 14, top + 10);
        // Prongs along the upper edge.
        for (int i = 0; i < 4; ++i) {
            const int x = cx + side * (12 - i * 6);
            palm.lineTo(x, top + (i % 2 ? 0 : 1));
            palm.lineTo(x - side * 3, top + 6);
        }
        palm.lineTo(32 + side * 8, top + 9);
        palm.closeSubpath();
        p.setBrush(antler);
        p.drawPath(palm);
    }

    // Head, ears, muzzle.
    for (int side : {-1, 1}) {
        p.setBrush(furLight);
        p.drawEllipse(QRect(32 + side * 12 - 4, top + 13, 8, 5));
    }
    p.setBrush(fur);
    p.drawEllipse(QRect(22, top + 8, 20, 20));
    p.setBrush(pale);
    p.drawEllipse(QRect(24, top + 20, 16, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(nostril);
    p.drawRect(QRect(28, top + 24, 2, 2));
    p.drawRect(QRect(34, top + 24, 2, 2));
    // Frown.
    p.setBrush(outline);
    p.drawRect(QRect(29, top + 29, 6, 1));
    p.drawRect(QRect(28, top + 30, 1, 1));
    p.drawRect(QRect(35, top + 30, 1, 1));

    // Eyes under heavy brows that slant down to the middle: a scowl.
    for (int side : {-1, 1}) {
        const int ex = 32 + side * 5;
        p.setBrush(eyeWhite);
        p.drawRect(QRect(ex - 2, top + 15, 4, 3));
        p.setBrush(pupil);
        p.drawRect(QRect(ex - (side < 0 ? 0 : 1), top + 16, 2, 2));
        p.setPen(QPen(outline, 2));
        p.drawLine(QPoint(ex + side * 3, top + 11), QPoint(ex - side * 2, top + 14));
        p.setPen(Qt::NoPen);
    }
}

GifAnimation jumpingMoose()
{
    GifAnimation a;
    a.width = mooseWidth;
    a.height = mooseHeight;
    a.loopCount = 1000;
    a.delayCentiseconds = 5;
    a.transparentIndex = mooseTransparent;
    a.disposal = 2;

    const QColor paint[] = {outline, fur, furDark, furLight, antler, antlerDark, pale, hoof,
                            hoofLight, eyeWhite, pupil, nostril};
    QHash<QRgb, int> indexOf;
    indexOf.insert(mooseKey, mooseTransparent);
    a.palette[mooseTransparent] = mooseKey;
    int next = 0;
    for (const QColor &c : paint) {
        if (next == mooseTransparent)
            ++next;
        a.palette[static_cast<std::size_t>(next)] = c.rgb();
        indexOf.insert(c.rgb(), next++);
    }
    // The rest of 0..83: ramps of the same browns, tans and greys.
    for (int i = next; i <= 83; ++i) {
        const double t = (i - next) / double(83 - next);
        a.palette[static_cast<std::size_t>(i)] =
            i % 3 == 0 ? ramp({qRgb(40, 22, 10), qRgb(170, 110, 60)}, t)
            : i % 3 == 1 ? ramp({qRgb(150, 120, 80), qRgb(240, 220, 180)}, t)
                         : ramp({qRgb(50, 50, 50), qRgb(200, 200, 200)}, t);
    }

    for (const Pose &pose : poses) {
        QImage image(mooseWidth, mooseHeight, QImage::Format_RGB32);
        image.fill(mooseKey);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, false);
            drawMoose(p, pose);
        }
        QByteArray pixels(mooseWidth * mooseHeight, 0);
        for (int y = 0; y < mooseHeight; ++y)
            for (int x = 0; x < mooseWidth; ++x)
                pixels[y * mooseWidth + x] = char(indexOf.value(image.pixel(x, y) | 0xff000000u, mooseTransparent));
        a.frames.push_back(pixels);
    }
    return a;
}

// ---- icon -----------------------------------------------------------------------

// A white window with a cyan title bar, slanted, with a grey shadow at its lower right.
QImage icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    const double s = size / 32.0;
    QTransform slant;
    slant.scale(s, s);
    slant.translate(6, 4);
    slant.shear(-0.25, 0);
    slant.translate(2, 0);
    auto shape = [&](QRectF r) { return slant.map(QPolygonF(r)); };
    const QRectF window(0, 2, 22, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(128, 128, 128));
    p.drawPolygon(shape(window.translated(3, 3)));
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPolygon(shape(window));
    p.setBrush(QColor(0, 255, 255));
    p.drawPolygon(shape(QRectF(0, 2, 22, size >= 32 ? 5 : 6)));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    QString error;
    if (!writeGif(alertLamp(), out.filePath(QStringLiteral("alert.gif")), &error) ||
        !writeGif(jumpingMoose(), out.filePath(QStringLiteral("tier.gif")), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Every size the desktops draw, up to the 256 px of a high-resolution overview.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        if (!icon(size).save(out.filePath(QStringLiteral("icon-%1.png").arg(size)))) {
            std::fprintf(stderr, "cannot write icon-%d.png\n", size);
            return 1;
        }
    }
    return 0;
}
