#ifndef BLOCKRENDERER_H
#define BLOCKRENDERER_H

#include "model/modulereport.h"

#include <QtGui/qimage.h>

// Draws blocks the way the editor's canvas shows them: a box with the icon, the display
// name and the type identifier, and a stub with its name for every port, inputs on the
// left and outputs on the right.  A few blocks one below the other, many in a grid about
// as wide as it is high.  A block too large to look at is drawn shortened: its names cut
// with "…" and its port lists to a hundred rows a side, the last saying how many more
// there are; what was left out, a line per block, into `shortened`.  At scale 1 the icon
// is drawn pixel for pixel; larger scales enlarge everything, the icon without smoothing.
// A null image, with the reason in `error`, where the platform has no font to write with
// or the drawing would be larger than a drawing may take (1 GB); its size is known
// before anything is painted.
QImage renderBlocks(const QVector<BlockInfo> &blocks, int scale, QString *error,
                    QStringList *shortened = nullptr);

#endif // BLOCKRENDERER_H
