#ifndef BLOCKRENDERER_H
#define BLOCKRENDERER_H

#include "model/modulereport.h"

#include <QtGui/qimage.h>

// Draws blocks the way the editor's canvas shows them, one below the other: a box with
// the icon, the display name and the type identifier, and a stub with its name for every
// port, inputs on the left and outputs on the right.  At scale 1 the icon is drawn pixel
// for pixel; larger scales enlarge everything, the icon without smoothing.  A null image,
// with the reason in `error`, where the platform has no font to write with.
QImage renderBlocks(const QVector<BlockInfo> &blocks, int scale, QString *error);

#endif // BLOCKRENDERER_H
