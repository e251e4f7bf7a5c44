#include "blockicon.h"

#include <QtGui/qimagewriter.h>
#include <QtGui/qpainter.h>

#include <algorithm>

namespace blockicon {

namespace {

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

// The icon from the two masks, in straight (not premultiplied) alpha, so that every pixel
// is written exactly as composed.
QImage compose(const QImage &frameMask, const QImage &symbolMask)
{
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int frameAlpha = qAlpha(frameMask.pixel(x, y));
            const int symbolAlpha = qAlpha(symbolMask.pixel(x, y));
            // The shapes do not touch; fully transparent pixels are all zero.
            const int grey = frameAlpha ? 0x1f : 0x00;
            const int alpha = frameAlpha ? frameAlpha : symbolAlpha;
            image.setPixel(x, y, alpha ? qRgba(grey, grey, grey, alpha) : 0);
        }
    }
    // Qt's PNG writer gives these as one pHYs chunk, and writes no other ancillary chunk
    // for an image without text.
    image.setDotsPerMeterX(2834);
    image.setDotsPerMeterY(2834);
    return image;
}

// Five rows of three pixels each, '#' lit.  Pixels rather than a font: the picture is the
// same on every machine, with or without fonts installed.
const char *glyph(QChar c)
{
    static const char *const letters[26] = {
        ".#. #.# ### #.# #.#", "##. #.# ##. #.# ##.", ".## #.. #.. #.. .##", // A B C
        "##. #.# #.# #.# ##.", "### #.. ##. #.. ###", "### #.. ##. #.. #..", // D E F
        ".## #.. #.# #.# .##", "#.# #.# ### #.# #.#", "### .#. .#. .#. ###", // G H I
        "..# ..# ..# #.# .#.", "#.# #.# ##. #.# #.#", "#.. #.. #.. #.. ###", // J K L
        "#.# ### ### #.# #.#", "##. #.# #.# #.# #.#", ".#. #.# #.# #.# .#.", // M N O
        "##. #.# ##. #.. #..", ".#. #.# #.# ##. .##", "##. #.# ##. #.# #.#", // P Q R
        ".## #.. .#. ..# ##.", "### .#. .#. .#. .#.", "#.# #.# #.# #.# ###", // S T U
        "#.# #.# #.# #.# .#.", "#.# #.# ### ### #.#", "#.# #.# .#. #.# #.#", // V W X
        "#.# #.# .#. .#. .#.", "### ..# .#. #.. ###"};                      // Y Z
    static const char *const digits[10] = {
        "### #.# #.# #.# ###", ".#. ##. .#. .#. ###", "##. ..# .#. #.. ###", // 0 1 2
        "##. ..# .#. ..# ##.", "#.# #.# ### ..# ..#", "### #.. ##. ..# ##.", // 3 4 5
        ".## #.. ### #.# ###", "### ..# .#. .#. .#.", "### #.# ### #.# ###", // 6 7 8
        "### #.# ### ..# ##."};                                             // 9
    const char l = c.toLower().toLatin1();
    if (l >= 'a' && l <= 'z')
        return letters[l - 'a'];
    if (l >= '0' && l <= '9')
        return digits[l - '0'];
    if (l == '_')
        return "... ... ... ... ###";
    return "... ... ... ... ...";
}

} // namespace

QImage draw(const QPainterPath &symbol)
{
    return compose(coverage(frame()), coverage(symbol));
}

QPainterPath lettering(const QString &text)
{
    const QString shown = text.left(24);
    const int count = int(shown.size());
    // The inside of the frame, with a pixel's margin: 24 pixels each way.
    const int room = side - 6;
    const int scale = count * 8 - 2 <= room ? 2 : 1;
    const int perLine = scale == 2 ? count : 6;
    const int lines = count ? (count + perLine - 1) / perLine : 0;
    const int height = (lines * 6 - 1) * scale;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (int line = 0; line < lines; ++line) {
        const int inLine = std::min(perLine, count - line * perLine);
        const int width = (inLine * 4 - 1) * scale;
        const int left = (side - width) / 2;
        const int top = (side - height) / 2 + line * 6 * scale;
        for (int i = 0; i < inLine; ++i) {
            // Row r, column c at r * 4 + c: each row of three and a space.
            const char *rows = glyph(shown.at(line * perLine + i));
            for (int p = 0; rows[p]; ++p) {
                if (rows[p] == '#')
                    path.addRect(left + (i * 4 + p % 4) * scale, top + p / 4 * scale, scale,
                                 scale);
            }
        }
    }
    return path;
}

QString writePng(const QImage &image, const QString &path)
{
    QImageWriter writer(path, "png");
    writer.setQuality(0); // the strongest compression
    return writer.write(image) ? QString() : writer.errorString();
}

} // namespace blockicon
