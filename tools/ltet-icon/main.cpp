// Paints the icon of the less-or-equal block and writes it as a PNG of exactly four
// chunks: IHDR, pHYs, IDAT, IEND.
//
// The picture, 30 x 30: a 2-pixel #1F1F1F frame with rounded corners on the edge and a
// black slanted less-or-equal sign in columns 7-22, rows 6-23.  Shapes are painted as
// coverage masks and the colour is set afterwards, so every visible pixel has exactly one
// of the two colours: blending colour and alpha together would leave the faint edge
// pixels with drifted colours.

#include <QtCore/qbytearray.h>
#include <QtCore/qfile.h>
#include <QtCore/qtextstream.h>
#include <QtCore/qendian.h>
#include <QtGui/qguiapplication.h>
#include <QtGui/qimage.h>
#include <QtGui/qpainter.h>
#include <QtGui/qpainterpath.h>

#include <cmath>

namespace {

const int side = 30;

QImage coverage(const QPainterPath &path)
{
    QImage mask(side, side, QImage::Format_Alpha8);
    mask.fill(0);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, Qt::black);
    return mask;
}

QPainterPath frame()
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRoundedRect(QRectF(0, 0, side, side), 3, 3);
    path.addRoundedRect(QRectF(2, 2, side - 4, side - 4), 1, 1);
    return path;
}

// Three strokes 2.5 pixels thick.  The chevron's arms leave a mitred tip at x = 7 on
// y = 12.5 and rise and fall to the vertical x = 23 at the slope that puts the upper arm's
// top on y = 6; the bar is the lower arm moved 5 pixels down and runs from x = 7, so the
// symbol fills [7, 23) x [6, 24): centred, and its right ends all on one vertical.
QPainterPath lessOrEqualSign()
{
    const double thickness = 2.5;
    const double left = 7, right = 23, tipY = 12.5, top = 6, barOffset = 5;
    const double slope = (tipY - top) / (right - left);          // tan of about 22 degrees
    const double rise = (right - left) * slope;
    // Horizontal distance between the outer and the inner edge of an arm.
    const double across = thickness / std::sin(std::atan(slope));
    const double inner = left + across;                         // the notch inside the tip
    const double innerRise = (right - inner) * slope;

    QPainterPath path;
    path.addPolygon(QVector<QPointF>{{left, tipY},
                                     {right, tipY - rise},
                                     {right, tipY - innerRise},
                                     {inner, tipY},
                                     {right, tipY + innerRise},
                                     {right, tipY + rise}});
    path.closeSubpath();
    const double barTop = tipY + barOffset - across * slope;   // the bar's upper edge at x = 7
    path.addPolygon(QVector<QPointF>{{left, tipY + barOffset},
                                     {right, tipY + barOffset + rise},
                                     {right, barTop + rise},
                                     {left, barTop}});
    path.closeSubpath();
    return path;
}

QByteArray chunk(const char type[4], const QByteArray &data)
{
    static quint32 table[256];
    if (!table[1]) {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    const QByteArray typed = QByteArray(type, 4) + data;
    quint32 crc = 0xffffffffu;
    for (char byte : typed)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    crc ^= 0xffffffffu;

    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(quint32(data.size()), out.data());
    out += typed;
    QByteArray tail(4, Qt::Uninitialized);
    qToBigEndian(crc, tail.data());
    return out + tail;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray png(const QImage &frameMask, const QImage &signMask)
{
    QByteArray scanlines;
    for (int y = 0; y < side; ++y) {
        scanlines += char(0); // filter: none
        for (int x = 0; x < side; ++x) {
            const int frameAlpha = qAlpha(frameMask.pixel(x, y));
            const int signAlpha = qAlpha(signMask.pixel(x, y));
            // The shapes do not touch; fully transparent pixels are all zero.
            const int grey = frameAlpha ? 0x1f : 0x00;
            const int alpha = frameAlpha ? frameAlpha : signAlpha;
            const char rgba[] = {char(alpha ? grey : 0), char(alpha ? grey : 0),
                                 char(alpha ? grey : 0), char(alpha)};
            scanlines.append(rgba, 4);
        }
    }
    QByteArray header = bigEndian(side) + bigEndian(side);
    header += char(8);  // bits per channel
    header += char(6);  // colour type: RGBA
    header += char(0);  // compression
    header += char(0);  // filter method
    header += char(0);  // no interlace
    const QByteArray pixelsPerMetre = bigEndian(2834) + bigEndian(2834) + char(1); // unit: metre

    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header)
        + chunk("pHYs", pixelsPerMetre)
        + chunk("IDAT", qCompress(scanlines, 9).mid(4)) // qCompress prefixes the length
        + chunk("IEND", QByteArray());
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: ltet-icon <output.png>\n";
        return 2;
    }
    QFile out(args.at(1));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || out.write(png(coverage(frame()), coverage(lessOrEqualSign()))) < 0) {
        QTextStream(stderr) << "ltet-icon: cannot write " << args.at(1) << '\n';
        return 1;
    }
    return 0;
}
