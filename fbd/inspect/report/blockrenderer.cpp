/*
 * Draws blocks into one image in two passes. The first picks a single font family for all the
 * texts and measures each box, because the image has to be created at its final size; the second
 * draws the boxes downwards at the sizes just measured. Layout is done in logical units, and the
 * painter's scale turns them into pixels. Measuring and drawing share the same fonts and
 * constants, so a change to the layout in one has to be matched in the other.
 */
#include "report/blockrenderer.h"

#include <QtGui/qfontdatabase.h>
#include <QtGui/qfontmetrics.h>
#include <QtGui/qguiapplication.h>
#include <QtGui/qpainter.h>

#include <algorithm>
#include <cmath>

namespace {

// Logical sizes, at scale 1.
const int margin = 12;
const int stub = 14;
const int pad = 6;
const int iconSide = 30;
// 30 + 2 * 6 = 42: the icon with padding above and below. The first port row starts right under
// it.
const int headerHeight = iconSide + 2 * pad;
const int rowHeight = 18;
const int minimumBoxWidth = 160;

const QColor canvasColor(0xff, 0xff, 0xff);
const QColor boxColor(0xf3, 0xf5, 0xf8);
const QColor lineColor(0x3c, 0x3c, 0x3c);
const QColor textColor(0x10, 0x10, 0x10);
const QColor typeColor(0x60, 0x60, 0x60);

// Works on whole code points, so a character stored as a surrogate pair is looked up once and not
// as two halves. Spaces and control characters need no glyph and are passed over. With no texts
// the answer is true.
bool coversAll(const QFont &font, const QStringList &texts)
{
    const QFontMetrics metrics(font);
    for (const QString &text : texts) {
        const QVector<uint> characters = text.toUcs4();
        for (const uint ucs4 : characters) {
            if (ucs4 > ' ' && !metrics.inFontUcs4(ucs4))
                return false;
        }
    }
    return true;
}

// The first family that has a glyph for every character, Chinese ones first: the
// default font of a headless platform often has none and would draw boxes.
QFont chooseFont(const QStringList &texts)
{
    // The second list holds the Chinese families again; they are merely tried twice. If no family
    // covers everything, the default font is used and some glyphs may be missing.
    const QFontDatabase database;
    QStringList families = database.families(QFontDatabase::SimplifiedChinese);
    families += database.families();
    for (const QString &family : qAsConst(families)) {
        QFont font(family);
        if (coversAll(font, texts))
            return font;
    }
    return QFont();
}

// Sizes are set in pixels, not points, so the text does not depend on the resolution of the device
// and keeps its proportion to the pixel constants above.
QFont sized(QFont font, int pixelSize, bool bold = false)
{
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

struct Fonts
{
    QFont title;
    QFont type;
    QFont port;
};

// Measured on the kind of device the text is drawn on, with the font it is drawn with,
// rounded up: a title measured short is cut off at its last glyph.
int textWidth(const QFont &font, const QString &text)
{
    static const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    const QFontMetricsF metrics(font, &device);
    const QRectF bounds = metrics.boundingRect(text);
#if QT_VERSION >= QT_VERSION_CHECK(5, 11, 0)
    const qreal advance = metrics.horizontalAdvance(text);
#else
    const qreal advance = metrics.width(text);
#endif
    // A slanted or overhanging last glyph can reach beyond the advance, so the larger value
    // counts. An advance of 40.2 with a right edge at 41.5 gives 42 + 1 = 43.
    return int(std::ceil(std::max(advance, bounds.right()))) + 1;
}

int labelWidth(const QFont &font, const QVector<PortInfo> &ports)
{
    int width = 0;
    for (const PortInfo &port : ports)
        width = std::max(width, textWidth(font, port.name));
    return width;
}

// The widest of three needs wins. A title 100 wide needs 6 + 30 + 6 + 100 + 6 = 148, so the
// minimum of 160 holds; one of 130 needs 178. Inputs and outputs share rows, so two inputs and one
// output take two rows: 42 + 2 * 18 + 6 = 84 high.
QSize boxSize(const BlockInfo &block, const Fonts &fonts)
{
    const int header = pad + iconSide + pad
        + std::max(textWidth(fonts.title, block.showName), textWidth(fonts.type, block.typeName))
        + pad;
    const int ports = labelWidth(fonts.port, block.inputs) + labelWidth(fonts.port, block.outputs)
        + 6 * pad;
    const int rows = std::max(block.inputs.size(), block.outputs.size());
    return QSize(std::max({minimumBoxWidth, header, ports}), headerHeight + rows * rowHeight + pad);
}

// Uses the font already set on the painter, so the caller sets the port font first.
void drawPorts(QPainter &painter, const QRect &box, const QVector<PortInfo> &ports,
               bool inputs)
{
    for (int i = 0; i < ports.size(); ++i) {
        // The middle of the row: for a box whose top is at 12, the first port is at 12 + 42 + 9 =
        // 63 and the next at 81.
        const int y = box.top() + headerHeight + i * rowHeight + rowHeight / 2;
        painter.setPen(QPen(lineColor, 2));
        if (inputs)
            painter.drawLine(box.left() - stub, y, box.left(), y);
        else
            painter.drawLine(box.right() + 1, y, box.right() + 1 + stub, y);
        painter.setPen(textColor);
        const QRect label(box.left() + pad, y - rowHeight / 2, box.width() - 2 * pad, rowHeight);
        painter.drawText(label, Qt::AlignVCenter | Qt::TextDontClip
                                    | (inputs ? Qt::AlignLeft : Qt::AlignRight),
                         ports.at(i).name);
    }
}

void drawBlock(QPainter &painter, const BlockInfo &block, const QRect &box, const Fonts &fonts,
               int scale)
{
    painter.setPen(QPen(lineColor, 1));
    painter.setBrush(boxColor);
    // The half-unit inset puts the one-unit outline on pixel centres at scale 1; on whole
    // coordinates antialiasing would smear it over two pixels.
    painter.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));

    const QPoint iconAt(box.left() + pad, box.top() + pad);
    if (!block.iconImage.isNull()) {
        if (scale == 1)
            painter.drawImage(iconAt, block.iconImage);
        else
            painter.drawImage(QRect(iconAt, QSize(iconSide, iconSide)), block.iconImage);
    }

    const int textLeft = iconAt.x() + iconSide + pad;
    // The title is aligned to the top and the type to the bottom of this one area, which is as
    // high as the icon.
    const QRect textArea(textLeft, box.top() + pad, box.left() + box.width() - pad - textLeft,
                         iconSide);
    painter.setPen(textColor);
    painter.setFont(fonts.title);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, block.showName);
    painter.setPen(typeColor);
    painter.setFont(fonts.type);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignBottom | Qt::TextDontClip, block.typeName);

    painter.setFont(fonts.port);
    drawPorts(painter, box, block.inputs, true);
    drawPorts(painter, box, block.outputs, false);
}

} // namespace

// `error` is written on failure alone. `scale` multiplies both sides of the image, so it has to be
// at least 1.
QImage renderBlocks(const QVector<BlockInfo> &blocks, int scale, QString *error)
{
    // Without a font every text measures and draws as nothing: a picture of empty boxes.
    if (QFontDatabase().families().isEmpty()) {
        *error = QStringLiteral("the platform \"") + QGuiApplication::platformName()
            + QStringLiteral("\" has no fonts to draw the text with");
        return QImage();
    }
    QStringList texts;
    for (const BlockInfo &block : blocks) {
        texts << block.showName << block.typeName;
        for (const QVector<PortInfo> *ports : {&block.inputs, &block.outputs}) {
            for (const PortInfo &port : *ports)
                texts << port.name;
        }
    }
    const QFont base = chooseFont(texts);
    const Fonts fonts{sized(base, 13, true), sized(base, 11), sized(base, 11)};

    QVector<QSize> sizes;
    int width = minimumBoxWidth;
    int height = margin;
    for (const BlockInfo &block : blocks) {
        sizes.append(boxSize(block, fonts));
        width = std::max(width, sizes.last().width());
        height += sizes.last().height() + margin;
    }
    // Room for a margin and a stub on both sides, whether or not a block has ports there: a box of
    // 160 gives an image 212 wide.
    width += 2 * (margin + stub);

    QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(canvasColor);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // From here on coordinates are logical; `scale` is still passed to drawBlock, but just to
    // choose how the icon is drawn.
    painter.scale(scale, scale);
    int top = margin;
    for (int i = 0; i < blocks.size(); ++i) {
        drawBlock(painter, blocks.at(i), QRect(QPoint(margin + stub, top), sizes.at(i)), fonts,
                  scale);
        top += sizes.at(i).height() + margin;
    }
    // Painting has to be over before the image is handed out.
    painter.end();
    return image;
}
