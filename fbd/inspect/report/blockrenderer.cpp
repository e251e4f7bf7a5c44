#include "report/blockrenderer.h"

#include "gui/iconimage.h"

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
const int headerHeight = iconSide + 2 * pad;
const int rowHeight = 18;
const int minimumBoxWidth = 160;
// What of a block is drawn: its names to this many characters, its ports to this many
// rows a side, the last of them saying how many more there are.  Past them a drawing
// would be too large to look at, or to hold.
const int longestText = 120;
const int mostRows = 100;
// The most a drawing may take, in bytes of its image: well within what a QImage holds
// (2 GB), and what a supervisor may well spend.
const qint64 mostImageBytes = qint64(1) << 30;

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

// A block as it is drawn: its texts and port lists cut to what a drawing holds, and how
// many ports of each side were left out (said on the last row of that side).
struct Drawn
{
    BlockInfo block;
    int moreInputs = 0;
    int moreOutputs = 0;
    QStringList leftOut; // what was cut, in words
};

QString elided(const QString &text, const char *what, QStringList *leftOut)
{
    if (text.size() <= longestText)
        return text;
    int keep = longestText - 1;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    *leftOut << QStringLiteral("%1 cut to %2 of %3 characters").arg(QLatin1String(what)).arg(keep).arg(text.size());
    return text.left(keep) + QChar(0x2026);
}

void elidePorts(QVector<PortInfo> *ports, const char *what, int *more, QStringList *leftOut)
{
    for (PortInfo &port : *ports) {
        if (port.name.size() > longestText)
            port.name = port.name.left(longestText - 1) + QChar(0x2026);
    }
    if (ports->size() <= mostRows)
        return;
    *more = ports->size() - (mostRows - 1);
    *leftOut << QStringLiteral("%1 of its %2 %3 left out").arg(*more).arg(ports->size()).arg(QLatin1String(what));
    ports->resize(mostRows - 1);
}

Drawn drawnOf(const BlockInfo &block)
{
    Drawn drawn;
    drawn.block = block;
    BlockInfo &b = drawn.block;
    b.showName = elided(block.showName, "its display name", &drawn.leftOut);
    b.typeName = elided(block.typeName, "its type identifier", &drawn.leftOut);
    elidePorts(&b.inputs, "inputs", &drawn.moreInputs, &drawn.leftOut);
    elidePorts(&b.outputs, "outputs", &drawn.moreOutputs, &drawn.leftOut);
    return drawn;
}

QString moreText(int more, bool inputs)
{
    return QStringLiteral("%1 %2 more %3").arg(QChar(0x2026)).arg(more)
        .arg(inputs ? QStringLiteral("inputs") : QStringLiteral("outputs"));
}

int labelWidth(const QFont &font, const QVector<PortInfo> &ports, int more, bool inputs)
{
    int width = more > 0 ? textWidth(font, moreText(more, inputs)) : 0;
    for (const PortInfo &port : ports)
        width = std::max(width, textWidth(font, port.name));
    return width;
}

QSize boxSize(const Drawn &drawn, const Fonts &fonts)
{
    const BlockInfo &block = drawn.block;
    const int header = pad + iconSide + pad
        + std::max(textWidth(fonts.title, block.showName), textWidth(fonts.type, block.typeName))
        + pad;
    const int ports = labelWidth(fonts.port, block.inputs, drawn.moreInputs, true)
        + labelWidth(fonts.port, block.outputs, drawn.moreOutputs, false) + 6 * pad;
    const int rows = std::max(block.inputs.size() + (drawn.moreInputs > 0),
                              block.outputs.size() + (drawn.moreOutputs > 0));
    return QSize(std::max({minimumBoxWidth, header, ports}), headerHeight + rows * rowHeight + pad);
}

void drawPorts(QPainter &painter, const QRect &box, const QVector<PortInfo> &ports, int more,
               bool inputs)
{
    for (int i = 0; i < ports.size() + (more > 0); ++i) {
        const int y = box.top() + headerHeight + i * rowHeight + rowHeight / 2;
        const bool port = i < ports.size();
        painter.setPen(QPen(lineColor, 2));
        if (port && inputs)
            painter.drawLine(box.left() - stub, y, box.left(), y);
        else if (port)
            painter.drawLine(box.right() + 1, y, box.right() + 1 + stub, y);
        painter.setPen(port ? textColor : typeColor);
        const QRect label(box.left() + pad, y - rowHeight / 2, box.width() - 2 * pad, rowHeight);
        painter.drawText(label, Qt::AlignVCenter | Qt::TextDontClip
                                    | (inputs ? Qt::AlignLeft : Qt::AlignRight),
                         port ? ports.at(i).name : moreText(more, inputs));
    }
}

void drawBlock(QPainter &painter, const Drawn &drawn, const QRect &box, const Fonts &fonts,
               int scale)
{
    const BlockInfo &block = drawn.block;
    painter.setPen(QPen(lineColor, 1));
    painter.setBrush(boxColor);
    painter.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));

    const QPoint iconAt(box.left() + pad, box.top() + pad);
    const QImage icon = IconImage::imageOf(block.iconImage);
    if (!icon.isNull()) {
        if (scale == 1)
            painter.drawImage(iconAt, icon);
        else
            painter.drawImage(QRect(iconAt, QSize(iconSide, iconSide)), icon);
    }

    const int textLeft = iconAt.x() + iconSide + pad;
    const QRect textArea(textLeft, box.top() + pad, box.left() + box.width() - pad - textLeft,
                         iconSide);
    painter.setPen(textColor);
    painter.setFont(fonts.title);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, block.showName);
    painter.setPen(typeColor);
    painter.setFont(fonts.type);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignBottom | Qt::TextDontClip, block.typeName);

    painter.setFont(fonts.port);
    drawPorts(painter, box, block.inputs, drawn.moreInputs, true);
    drawPorts(painter, box, block.outputs, drawn.moreOutputs, false);
}

// Where each block goes: in columns of the widest block's width, as many as make the
// drawing about as wide as it is high (one column for a few blocks, as before), each row
// as high as its highest block.  The drawing's logical size in `size`.
QVector<QPoint> layOut(const QVector<QSize> &sizes, QSize *size)
{
    int widest = minimumBoxWidth;
    qint64 heights = 0;
    for (const QSize &box : sizes) {
        widest = std::max(widest, box.width());
        heights += box.height() + margin;
    }
    const int cell = widest + 2 * stub + margin;
    const double average = sizes.isEmpty() ? 0 : double(heights) / sizes.size();
    const int columns = std::max(1, int(std::lround(std::sqrt(sizes.size() * average / cell))));
    QVector<QPoint> at;
    int top = margin;
    int rowHeight = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        if (i > 0 && i % columns == 0) {
            top += rowHeight + margin;
            rowHeight = 0;
        }
        at.append(QPoint(margin + stub + (i % columns) * cell, top));
        rowHeight = std::max(rowHeight, sizes.at(i).height());
    }
    *size = QSize(columns * cell - margin + 2 * margin, top + rowHeight + margin);
    return at;
}

} // namespace

QImage renderBlocks(const QVector<BlockInfo> &blocks, int scale, QString *error,
                    QStringList *shortened)
{
    // Without a font every text measures and draws as nothing: a picture of empty boxes.
    if (QFontDatabase().families().isEmpty()) {
        *error = QStringLiteral("the platform \"") + QGuiApplication::platformName()
            + QStringLiteral("\" has no fonts to draw the text with");
        return QImage();
    }
    // Cut to what a drawing holds before anything is measured.
    QVector<Drawn> drawn;
    QStringList texts;
    for (const BlockInfo &block : blocks) {
        drawn.append(drawnOf(block));
        const BlockInfo &b = drawn.last().block;
        if (shortened && !drawn.last().leftOut.isEmpty())
            shortened->append(QStringLiteral("the block \"") + b.typeName + QStringLiteral("\" is drawn shortened: ")
                              + drawn.last().leftOut.join(QStringLiteral("; ")));
        texts << b.showName << b.typeName;
        for (const QVector<PortInfo> *ports : {&b.inputs, &b.outputs}) {
            for (const PortInfo &port : *ports)
                texts << port.name;
        }
    }
    const QFont base = chooseFont(texts);
    const Fonts fonts{sized(base, 13, true), sized(base, 11), sized(base, 11)};

    QVector<QSize> sizes;
    for (const Drawn &d : qAsConst(drawn))
        sizes.append(boxSize(d, fonts));
    QSize size;
    const QVector<QPoint> at = layOut(sizes, &size);
    // Its size known before anything is painted.
    const qint64 width = qint64(size.width()) * scale, height = qint64(size.height()) * scale;
    if (width * height * 4 > mostImageBytes) {
        *error = QStringLiteral("the drawing would be %1x%2 pixels, %3 MB, more than the %4 MB a drawing "
                                "may take; a smaller --scale, or fewer modules, draws it")
                     .arg(width).arg(height).arg(width * height * 4 >> 20).arg(mostImageBytes >> 20);
        return QImage();
    }
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        *error = QStringLiteral("no memory for an image of %1x%2 pixels").arg(width).arg(height);
        return QImage();
    }
    image.fill(canvasColor);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.scale(scale, scale);
    for (int i = 0; i < drawn.size(); ++i)
        drawBlock(painter, drawn.at(i), QRect(at.at(i), sizes.at(i)), fonts, scale);
    painter.end();
    return image;
}
