// Paints the icon of the less-or-equal block and writes it, through Qt's PNG writer, as a
// PNG of exactly four chunks: IHDR, pHYs, IDAT, IEND.
//
// The picture, 30 x 30: a 2-pixel #1F1F1F frame with rounded corners on the edge and a
// black slanted less-or-equal sign in columns 7-22, rows 6-23.  Shapes are painted as
// coverage masks and the colour is set afterwards, so every visible pixel has exactly one
// of the two colours: blending colour and alpha together would leave the faint edge
// pixels with drifted colours.

#include <QtCore/qtextstream.h>
#include <QtGui/qguiapplication.h>
#include <QtGui/qimage.h>
#include <QtGui/qimagewriter.h>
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

// The icon from the two masks, in straight (not premultiplied) alpha, so that every pixel
// is written exactly as composed.
QImage icon(const QImage &frameMask, const QImage &signMask)
{
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int frameAlpha = qAlpha(frameMask.pixel(x, y));
            const int signAlpha = qAlpha(signMask.pixel(x, y));
            // The shapes do not touch; fully transparent pixels are all zero.
            const int grey = frameAlpha ? 0x1f : 0x00;
            const int alpha = frameAlpha ? frameAlpha : signAlpha;
            image.setPixel(x, y, alpha ? qRgba(grey, grey, grey, alpha) : 0);
        }
    }
    // Qt's PNG writer gives these as one pHYs chunk, and writes no other ancillary chunk
    // for an image without text.
    image.setDotsPerMeterX(2834);
    image.setDotsPerMeterY(2834);
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    // Painting needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: ltet-icon <output.png>\n";
        return 2;
    }
    QImageWriter writer(args.at(1), "png");
    writer.setQuality(0); // the strongest compression
    if (!writer.write(icon(coverage(frame()), coverage(lessOrEqualSign())))) {
        QTextStream(stderr) << "ltet-icon: cannot write " << args.at(1) << ": "
                            << writer.errorString() << '\n';
        return 1;
    }
    return 0;
}
