#ifndef ICONIMAGE_H
#define ICONIMAGE_H

#include "model/modulereport.h"

#include <QtGui/qimage.h>

// A report's icon and the QImage it is drawn and compared as, in the processes that load
// QtGui (gui/guiparts.h).
namespace IconImage {

static_assert(iconFormatArgb32 == QImage::Format_ARGB32, "the channel's icon format");

// Its pixels in its own form where that takes 32 bits a pixel (a painter draws them as
// it would the image), else as a painter would convert it.
inline IconPixels pixelsOf(const QImage &given)
{
    if (given.isNull())
        return IconPixels();
    QImage image = given;
    if (image.depth() != 32 || image.bytesPerLine() != image.width() * 4)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    IconPixels pixels;
    pixels.width = image.width();
    pixels.height = image.height();
    pixels.format = int(image.format());
    pixels.bits = QByteArray(reinterpret_cast<const char *>(image.constBits()),
                             int(qint64(image.bytesPerLine()) * image.height()));
    return pixels;
}

inline QImage imageOf(const IconPixels &pixels)
{
    if (pixels.isNull() || pixels.bits.size() != qint64(pixels.width) * pixels.height * 4)
        return QImage();
    return QImage(reinterpret_cast<const uchar *>(pixels.bits.constData()), pixels.width,
                  pixels.height, pixels.width * 4, QImage::Format(pixels.format))
        .copy();
}

// As the channel carries it.
inline IconPixels argb32(const IconPixels &pixels)
{
    if (pixels.isNull() || pixels.format == iconFormatArgb32)
        return pixels;
    return pixelsOf(imageOf(pixels).convertToFormat(QImage::Format_ARGB32));
}

} // namespace IconImage

#endif // ICONIMAGE_H
