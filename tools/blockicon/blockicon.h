#ifndef BLOCKICON_H
#define BLOCKICON_H

// A block icon as this tree draws them, 30 x 30: a 2-pixel #1F1F1F frame with rounded
// corners on the edge and a black symbol inside, written as a PNG of exactly four chunks
// (IHDR, pHYs, IDAT, IEND).  Shapes are painted as coverage masks and the colour is set
// afterwards, so every visible pixel has exactly one of the two colours: blending colour
// and alpha together would leave the faint edge pixels with drifted colours.

#include <QtCore/qstring.h>
#include <QtGui/qimage.h>
#include <QtGui/qpainterpath.h>

namespace blockicon {

const int side = 30;

// The icon with `symbol`, which must keep inside the frame, [3, 27) x [3, 27).
QImage draw(const QPainterPath &symbol);

// A short text in a 3 x 5 pixel font of upper-case letters, digits and '_' (lower-case
// letters are drawn as upper-case ones), centred: twice as large where it fits, in up
// to four lines of six otherwise, and cut after 24 characters.  Other characters are
// left blank.
QPainterPath lettering(const QString &text);

// Writes `image` through Qt's PNG writer at its strongest compression; an empty string,
// or why not.
QString writePng(const QImage &image, const QString &path);

} // namespace blockicon

#endif // BLOCKICON_H
