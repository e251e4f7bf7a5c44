// Paints the icon of the less-or-equal block and writes it, through Qt's PNG writer, as a
// PNG of exactly four chunks: IHDR, pHYs, IDAT, IEND.
//
// The picture, 30 x 30: the frame every block icon of this tree has (see blockicon.h) and
// a black slanted less-or-equal sign in columns 7-22, rows 6-23.

#include "blockicon.h"

#include <QtCore/qtextstream.h>
#include <QtGui/qguiapplication.h>

#include <cmath>

namespace {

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
    const QString error = blockicon::writePng(blockicon::draw(lessOrEqualSign()), args.at(1));
    if (!error.isEmpty()) {
        QTextStream(stderr) << "ltet-icon: cannot write " << args.at(1) << ": " << error << '\n';
        return 1;
    }
    return 0;
}
