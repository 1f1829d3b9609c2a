// Reads the committed GIFs block by block and checks the exact structure the
// program relies on; then checks that the generator still makes these files.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The defaults are values that structure() rejects, so a field parse did not fill makes the
// comparison fail rather than pass by luck.
struct Frame
{
    int disposal = -1;
    int delay = -1;
    bool transparent = false;
    int transparentIndex = -1;
    int left = -1, top = -1, width = -1, height = -1;
    bool localTable = true, interlaced = true;
    int lzwMinimum = -1;
};

struct GifStructure
{
    QByteArray signature;
    int width = 0, height = 0;
    int globalTableSize = 0;
    QByteArray globalTable;
    int loopExtensions = 0;
    // Stays -1 when no readable count was found, since 0 is a count of its own: play without end.
    int loopCount = -1;
    QList<Frame> frames;
    bool trailer = false;
    QString error;
};

class Walker
{
public:
    explicit Walker(const QByteArray &data) : m_data(data) {}
    bool has(qsizetype n) const { return m_pos + n <= m_data.size(); }
    int byte() { return has(1) ? static_cast<unsigned char>(m_data[m_pos++]) : -1; }
    int word()
    {
        // The two declarators are evaluated in order, so the low byte is read first, as GIF stores
        // it: 0x58 0x00 gives 88. One missing byte makes the whole word -1.
        const int lo = byte(), hi = byte();
        return lo < 0 || hi < 0 ? -1 : lo | (hi << 8);
    }
    QByteArray take(qsizetype n)
    {
        // mid() cuts off at the end of the data, but m_pos moves on by the full n; after that
        // has() is false and byte() gives -1, so a truncated file ends the walk.
        const QByteArray r = m_data.mid(m_pos, n);
        m_pos += n;
        return r;
    }
    // Data sub-blocks up to the terminator, concatenated.
    QList<QByteArray> subBlocks()
    {
        // One entry per sub-block, lengths stripped, because parse tells extensions apart by the
        // number and size of their blocks. The loop ends at the zero terminator and equally at the
        // -1 that byte() gives at the end of the data.
        QList<QByteArray> blocks;
        for (int n = byte(); n > 0; n = byte())
            blocks << take(n);
        return blocks;
    }

private:
    QByteArray m_data;
    qsizetype m_pos = 0;
};

// Steps from block to block and keeps what structure() compares. An error ends the walk with the
// fields read so far, so error is the first thing structure() looks at; data that just stops
// between blocks leaves trailer false instead.
GifStructure parse(const QByteArray &data)
{
    GifStructure g;
    Walker w(data);
    g.signature = w.take(6);
    g.width = w.word();
    g.height = w.word();
    const int packed = w.byte();
    // This byte and the next are unused but must be read to bring the cursor to the colour table.
    w.byte(); // background colour index
    w.byte(); // aspect ratio
    if (packed & 0x80) {
        // The low three bits n stand for 2^(n+1) colours: 7 gives 256, which take 768 bytes.
        g.globalTableSize = 1 << ((packed & 7) + 1);
        g.globalTable = w.take(3 * g.globalTableSize);
    }
    Frame pending;
    bool havePending = false;
    while (w.has(1)) {
        const int introducer = w.byte();
        if (introducer == 0x3B) {
            g.trailer = true;
            break;
        }
        if (introducer == 0x21) {
            const int label = w.byte();
            // Read before the label is judged, so that an extension of no interest here is skipped
            // as a whole.
            const QList<QByteArray> blocks = w.subBlocks();
            if (label == 0xF9 && blocks.size() == 1 && blocks[0].size() == 4) {
                const auto b = [&](int i) { return static_cast<unsigned char>(blocks[0][i]); };
                pending = Frame{};
                // A first byte of 0x09 means disposal 2, from bits 2 to 4, and transparent, from
                // bit 0.
                pending.disposal = (b(0) >> 2) & 7;
                pending.transparent = b(0) & 1;
                pending.delay = b(1) | (b(2) << 8);
                pending.transparentIndex = b(3);
                havePending = true;
            } else if (label == 0xFF && !blocks.isEmpty() && blocks[0] == "NETSCAPE2.0") {
                // Counted even if the block with the count has another shape; loopCount then stays
                // as it was. Bytes 0xE8 0x03 are 1000 loops.
                ++g.loopExtensions;
                if (blocks.size() == 2 && blocks[1].size() == 3 && blocks[1][0] == 1)
                    g.loopCount = static_cast<unsigned char>(blocks[1][1]) |
                                  (static_cast<unsigned char>(blocks[1][2]) << 8);
            }
        } else if (introducer == 0x2C) {
            if (!havePending) {
                g.error = QStringLiteral("image %1 without its own graphic control extension").arg(g.frames.size() + 1);
                return g;
            }
            Frame f = pending;
            // A control extension covers one image; clearing the flag makes a following image
            // without its own an error.
            havePending = false;
            f.left = w.word();
            f.top = w.word();
            f.width = w.word();
            f.height = w.word();
            const int imagePacked = w.byte();
            f.localTable = imagePacked & 0x80;
            f.interlaced = imagePacked & 0x40;
            f.lzwMinimum = w.byte();
            // The compressed pixels are passed over, not decoded.
            w.subBlocks();
            g.frames << f;
        } else {
            g.error = QStringLiteral("unknown block 0x%1").arg(introducer, 2, 16, QLatin1Char('0'));
            return g;
        }
    }
    return g;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QRgb tableEntry(const GifStructure &g, int i)
{
    // Three bytes a colour, so entry 10 starts at byte 30. The table must reach that far: both
    // callers compare globalTableSize with 256 first.
    const auto c = [&](int k) { return static_cast<unsigned char>(g.globalTable[3 * i + k]); };
    return qRgb(c(0), c(1), c(2));
}

const QString assets = QStringLiteral(DRAHTWACHT_ASSETS_DIR);

} // namespace

class AssetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void structure_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("loops");
        QTest::addColumn<int>("transparentIndex");
        QTest::addColumn<QRgb>("transparentColour");
        QTest::addColumn<int>("disposal");
        // Delays are in hundredths of a second here, so 2 is 20 ms.
        QTest::newRow("alert.gif") << "alert.gif" << 16 << 16 << 4 << 2 << 0 << 10 << qRgb(252, 4, 252) << 0;
        QTest::newRow("tier.gif") << "tier.gif" << 64 << 88 << 10 << 5 << 1000 << 4 << qRgb(66, 115, 49) << 2;
    }

    void structure()
    {
        QFETCH(QString, file);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, frames);
        QFETCH(int, delay);
        QFETCH(int, loops);
        QFETCH(int, transparentIndex);
        QFETCH(QRgb, transparentColour);
        QFETCH(int, disposal);

        const GifStructure g = parse(readFile(assets + u'/' + file));
        QVERIFY2(g.error.isEmpty(), qPrintable(g.error));
        QCOMPARE(g.signature, QByteArray("GIF89a"));
        QCOMPARE(g.width, width);
        QCOMPARE(g.height, height);
        QCOMPARE(g.globalTableSize, 256);
        QCOMPARE(g.loopExtensions, 1);
        QCOMPARE(g.loopCount, loops);
        QCOMPARE(tableEntry(g, transparentIndex), transparentColour);
        QVERIFY(g.trailer);
        QCOMPARE(g.frames.size(), frames);
        for (const Frame &f : g.frames) {
            QCOMPARE(f.left, 0);
            QCOMPARE(f.top, 0);
            QCOMPARE(f.width, width);
            QCOMPARE(f.height, height);
            QVERIFY(!f.localTable);
            QVERIFY(!f.interlaced);
            // Eight bits a pixel, matching the 256 colours.
            QCOMPARE(f.lzwMinimum, 8);
            QCOMPARE(f.delay, delay);
            QVERIFY(f.transparent);
            QCOMPARE(f.transparentIndex, transparentIndex);
            QCOMPARE(f.disposal, disposal);
        }
    }

    void standardColoursOfTheLamp()
    {
        const GifStructure g = parse(readFile(assets + QStringLiteral("/alert.gif")));
        QCOMPARE(g.globalTableSize, 256);
        QCOMPARE(tableEntry(g, 0), qRgb(0, 0, 0));
        QCOMPARE(tableEntry(g, 7), qRgb(192, 192, 192));
        QCOMPARE(tableEntry(g, 249), qRgb(255, 0, 0));
        QCOMPARE(tableEntry(g, 255), qRgb(255, 255, 255));
    }

    void generatorMakesTheCommittedFiles()
    {
        QTemporaryDir out;
        QProcess generator;
        // The generator writes into a temporary folder, so the committed files stay as they are.
        generator.start(QStringLiteral(MAKE_ASSETS), {out.path()});
        // False as well if the generator could not be started or runs beyond 30 seconds.
        QVERIFY(generator.waitForFinished(30000));
        QVERIFY2(generator.exitCode() == 0, generator.readAllStandardError().constData());
        for (const char *gif : {"alert.gif", "tier.gif"}) {
            const QString name = QString::fromLatin1(gif);
            QVERIFY2(readFile(out.filePath(name)) == readFile(assets + u'/' + name),
                     qPrintable(name + QStringLiteral(" differs from the generator's output: run make_assets ") + assets));
        }
        // PNG bytes depend on the zlib at hand; the pixels must match.
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            const QString name = QStringLiteral("icon-%1.png").arg(size);
            const QImage made(out.filePath(name)), committed(assets + u'/' + name);
            QVERIFY2(!committed.isNull(), qPrintable(name));
            QCOMPARE(committed.size(), QSize(size, size));
            // A PNG may load in one pixel format or another; with both in ARGB32 only the pixels
            // can differ.
            QCOMPARE(made.convertToFormat(QImage::Format_ARGB32), committed.convertToFormat(QImage::Format_ARGB32));
        }
    }
};

// No GUI application is needed: QImage and QProcess work without one.
QTEST_GUILESS_MAIN(AssetsTest)
#include "tst_assets.moc"
