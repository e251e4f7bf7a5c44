// The committed icon of the less-or-equal block: its PNG layout and its picture.

#include <QtCore/qendian.h>
#include <QtCore/qfile.h>
#include <QtCore/qprocess.h>
#include <QtCore/qtemporarydir.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

namespace {

struct Chunk
{
    QByteArray type;
    QByteArray data;
};

QVector<Chunk> chunks(const QByteArray &png)
{
    QVector<Chunk> list;
    if (!png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return list;
    for (int at = 8; at + 12 <= png.size();) {
        const auto length = int(qFromBigEndian<quint32>(png.constData() + at));
        list.append(Chunk{png.mid(at + 4, 4), png.mid(at + 8, length)});
        at += 12 + length;
    }
    return list;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QRgb frameColor = qRgb(0x1f, 0x1f, 0x1f);

} // namespace

class tst_LtetIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chunks();
    void frame_data();
    void frame();
    void onlyTwoColours();
    void symbolExtent();
    void gapsBetweenStrokes_data();
    void gapsBetweenStrokes();
    void painterReproducesIt();

private:
    QByteArray m_png;
    QImage m_image;
};

void tst_LtetIcon::initTestCase()
{
    m_png = readFile(QStringLiteral(FBD_ICON_PATH));
    QVERIFY(!m_png.isEmpty());
    QVERIFY(m_image.loadFromData(m_png, "PNG"));
    // Not premultiplied: the colours of the faint edge pixels as stored.
    m_image = m_image.convertToFormat(QImage::Format_ARGB32);
}

void tst_LtetIcon::chunks()
{
    const QVector<Chunk> list = ::chunks(m_png);
    QStringList types;
    for (const Chunk &chunk : list)
        types << QString::fromLatin1(chunk.type);
    QCOMPARE(types, (QStringList{QStringLiteral("IHDR"), QStringLiteral("pHYs"),
                                 QStringLiteral("IDAT"), QStringLiteral("IEND")}));

    // 30 x 30, 8 bits per channel, RGBA, deflate, adaptive filtering, not interlaced.
    QCOMPARE(list.at(0).data, QByteArray::fromHex("0000001e0000001e0806000000"));
    // 2834 pixels per metre both ways, unit: metre.
    QCOMPARE(list.at(1).data, QByteArray::fromHex("00000b1200000b1201"));
}

void tst_LtetIcon::frame_data()
{
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<int>("alpha");
    // Two opaque pixels wide on every edge...
    for (const QPoint &p : {QPoint(15, 0), QPoint(15, 1), QPoint(0, 15), QPoint(1, 15),
                            QPoint(28, 15), QPoint(29, 15), QPoint(15, 28), QPoint(15, 29),
                            QPoint(3, 0), QPoint(26, 29)}) {
        QTest::addRow("frame %d,%d", p.x(), p.y()) << p << 255;
    }
    // ...and nothing just inside it, nor around the symbol.
    for (const QPoint &p : {QPoint(15, 2), QPoint(2, 15), QPoint(27, 15), QPoint(15, 27),
                            QPoint(4, 4), QPoint(25, 25), QPoint(5, 14), QPoint(24, 14),
                            QPoint(15, 4), QPoint(15, 25)}) {
        QTest::addRow("inside %d,%d", p.x(), p.y()) << p << 0;
    }
}

void tst_LtetIcon::frame()
{
    QFETCH(QPoint, pixel);
    QFETCH(int, alpha);
    const QRgb rgba = m_image.pixel(pixel);
    QCOMPARE(qAlpha(rgba), alpha);
    if (alpha)
        QCOMPARE(rgba, frameColor);

    // The rounded corners are anti-aliased: partly covered, never opaque.
    for (const QPoint &corner : {QPoint(0, 0), QPoint(29, 0), QPoint(0, 29), QPoint(29, 29)}) {
        QVERIFY(qAlpha(m_image.pixel(corner)) > 0);
        QVERIFY(qAlpha(m_image.pixel(corner)) < 255);
    }
}

void tst_LtetIcon::onlyTwoColours()
{
    for (int y = 0; y < m_image.height(); ++y) {
        for (int x = 0; x < m_image.width(); ++x) {
            const QRgb rgba = m_image.pixel(x, y);
            if (qAlpha(rgba) == 0)
                continue;
            // The frame's inner corners reach one pixel further in.
            const bool onFrame = x < 3 || y < 3 || x > 26 || y > 26;
            const QRgb expected = onFrame ? frameColor : qRgb(0, 0, 0);
            if ((rgba & 0xffffff) != (expected & 0xffffff))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is #%3")
                                     .arg(x).arg(y).arg(rgba, 8, 16, QLatin1Char('0'))));
        }
    }
}

void tst_LtetIcon::symbolExtent()
{
    QRect extent;
    for (int y = 3; y < 27; ++y) {
        for (int x = 3; x < 27; ++x) {
            if (qAlpha(m_image.pixel(x, y)))
                extent |= QRect(x, y, 1, 1);
        }
    }
    // Columns 7-22, rows 6-23: centred in the image.
    QCOMPARE(extent, QRect(QPoint(7, 6), QPoint(22, 23)));
    // The tip, and the stroke ends on the right, on one column.
    QVERIFY(qAlpha(m_image.pixel(7, 12)) > 0);
    for (int y : {6, 7, 16, 17, 22, 23})
        QVERIFY2(qAlpha(m_image.pixel(22, y)) > 0, qPrintable(QString::number(y)));
}

void tst_LtetIcon::gapsBetweenStrokes_data()
{
    QTest::addColumn<int>("column");
    // Right of the notch inside the tip, where the arms part.
    for (int column : {16, 18, 21})
        QTest::addRow("column %d", column) << column;
}

void tst_LtetIcon::gapsBetweenStrokes()
{
    QFETCH(int, column);
    // Down the column: upper arm, gap, lower arm, gap, bar.
    QVector<bool> runs;
    for (int y = 3; y < 27; ++y) {
        const bool covered = qAlpha(m_image.pixel(column, y)) > 0;
        if (runs.isEmpty() || runs.last() != covered)
            runs.append(covered);
    }
    QCOMPARE(runs, (QVector<bool>{false, true, false, true, false, true, false}));
}

void tst_LtetIcon::painterReproducesIt()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("ltet.png"));
    QCOMPARE(QProcess::execute(QStringLiteral(ICON_PAINTER), {out}), 0);
    const QByteArray painted = readFile(out);
    QVector<QByteArray> paintedTypes, committedTypes;
    const QVector<Chunk> paintedChunks = ::chunks(painted), committedChunks = ::chunks(m_png);
    for (const Chunk &chunk : paintedChunks)
        paintedTypes << chunk.type;
    for (const Chunk &chunk : committedChunks)
        committedTypes << chunk.type;
    QCOMPARE(paintedTypes, committedTypes);
    // Compared by pixels, not bytes: another zlib may deflate the same pixels differently.
    QImage image;
    QVERIFY(image.loadFromData(painted, "PNG"));
    QCOMPARE(image.convertToFormat(QImage::Format_ARGB32), m_image);
}

QTEST_MAIN(tst_LtetIcon)
#include "tst_ltet_icon.moc"
