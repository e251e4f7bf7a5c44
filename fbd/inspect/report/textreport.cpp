/*
 * Renders a module report as plain text for a terminal or a log. textReport picks one of three
 * shapes from the report's status, stage and block: a skipped line, a rejected line, or a verdict
 * followed by labelled lines and the checks. The labelled lines come from small helpers that share
 * one column layout. Port names, messages and errors pass through escapedText, and raw stderr
 * bytes through escapedBytes, so that a newline in them cannot start a line of its own. Nothing is
 * kept between calls.
 */
#include "report/textreport.h"

#include <cport.h>

namespace {

const int labelWidth = 14;
const int portNameWidth = 4;

// Pads with zeros up to `digits` and does not cut: 0x1b gives 1b with 2 digits and 001b with 4.
QString hex(uint value, int digits)
{
    return QString::number(value, 16).rightJustified(digits, QLatin1Char('0'));
}

QString line(const char *label, const QString &value)
{
    return QStringLiteral("  ") + QString::fromLatin1(label).leftJustified(labelWidth) + value
        + QLatin1Char('\n');
}

QString sizesText(const QList<QSize> &sizes)
{
    QStringList parts;
    for (const QSize &size : sizes)
        parts.append(QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()));
    return parts.join(QStringLiteral(", "));
}

QString portLines(const char *label, const QVector<PortInfo> &ports)
{
    if (ports.isEmpty())
        return line(label, QStringLiteral("none"));
    QString text;
    // Only the first port carries the label; the later ones get an empty heading that line() pads
    // to the same width, so the ports stand in one column.
    const char *heading = label;
    for (const PortInfo &port : ports) {
        QString typeName = portDataTypeName(EPortDataType(port.dataType));
        if (typeName.isEmpty())
            typeName = QStringLiteral("(no EPortDataType)");
        text += line(heading, escapedText(port.name).leftJustified(portNameWidth) + QLatin1Char(' ')
                                  + QString::number(port.dataType) + QLatin1Char(' ') + typeName);
        heading = "";
    }
    return text;
}

QString iconText(const BlockInfo &b)
{
    if (!b.hasIconImage)
        return QStringLiteral("none; ") + escapedText(b.conventionalIcon)
            + (b.conventionalResolves ? QStringLiteral(" exists") : QStringLiteral(" does not exist"));
    return sizesText(b.iconSizes)
        + (b.iconIsConventional ? QStringLiteral(", the file at ") : QStringLiteral(", not the file at "))
        + escapedText(b.conventionalIcon);
}

// Counts and details are gathered in one pass, since the summary has to come before the details it
// counts. Five passes, one warning and two skips read "5 passed, 1 warning, 2 skipped"; a count of
// zero is left out, save for the passes.
QString checkLines(const QVector<Check> &checks)
{
    int passed = 0, warned = 0, failed = 0, skipped = 0;
    QString details;
    for (const Check &check : checks) {
        if (check.result == CheckResult::Pass) {
            ++passed;
            // A pass that tells something (the baseline's changes that break nothing).
            if (!check.message.isEmpty())
                details += QStringLiteral("    pass  ") + check.name + QStringLiteral(": ")
                    + escapedText(check.message) + QLatin1Char('\n');
            continue;
        }
        if (check.result == CheckResult::Skipped) {
            ++skipped;
            continue;
        }
        const bool fail = check.result == CheckResult::Fail;
        (fail ? failed : warned)++;
        details += (fail ? QStringLiteral("    fail  ") : QStringLiteral("    warn  ")) + check.name
            + QStringLiteral(": ") + escapedText(check.message) + QLatin1Char('\n');
    }
    QString summary = QString::number(passed) + QStringLiteral(" passed");
    if (warned)
        summary += QStringLiteral(", ") + QString::number(warned)
            + (warned == 1 ? QStringLiteral(" warning") : QStringLiteral(" warnings"));
    if (failed)
        summary += QStringLiteral(", ") + QString::number(failed) + QStringLiteral(" failed");
    if (skipped)
        summary += QStringLiteral(", ") + QString::number(skipped) + QStringLiteral(" skipped");
    return line("checks", summary) + details;
}

} // namespace

QString escapedText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Each `continue` goes on to the loop's next character, past the tests below. The
        // backslash is doubled so that a module's own text \n can be told from an escaped newline.
        switch (u) {
        case '\\': out += QStringLiteral("\\\\"); continue;
        case '\n': out += QStringLiteral("\\n"); continue;
        case '\r': out += QStringLiteral("\\r"); continue;
        case '\t': out += QStringLiteral("\\t"); continue;
        default: break;
        }
        const QChar::Category category = c.category();
        if (u < 0x80 && (u < 0x20 || u == 0x7f))
            out += QStringLiteral("\\x") + hex(u, 2);
        else if (category == QChar::Other_Control || category == QChar::Other_Format
                 || category == QChar::Other_Surrogate || category == QChar::Separator_Line
                 || category == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u") + hex(u, 4);
        else
            out += c;
    }
    return out;
}

QString escapedBytes(const QByteArray &bytes)
{
    QString out;
    const int size = bytes.size();
    for (int i = 0; i < size;) {
        const auto lead = uchar(bytes.at(i));
        // The lead byte gives the length the sequence claims; 0 marks a continuation byte, which
        // cannot start one.
        const int length = lead < 0x80 ? 1 : lead < 0xc0 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // A sequence counts only if it decodes and encodes back to the same bytes: that
        // rules out overlong forms, surrogates and code points past U+10FFFF.
        const QByteArray sequence = bytes.mid(i, length);
        const QString decoded = QString::fromUtf8(sequence);
        if (length > 0 && sequence.size() == length && decoded.toUtf8() == sequence
            && decoded != QChar(QChar::ReplacementCharacter)) {
            out += escapedText(decoded);
            i += length;
        } else {
            // Just one byte is consumed, so decoding resumes at the next: 0xff 0x41 becomes \xffA.
            // A real U+FFFD also ends here and comes out as \xef\xbf\xbd.
            out += QStringLiteral("\\x") + hex(lead, 2);
            ++i;
        }
    }
    return out;
}

QString textReport(const ModuleReport &r)
{
    const QString path = escapedText(r.path);
    if (r.status == ModuleStatus::Skipped)
        return path + QStringLiteral(": skipped: ") + escapedText(r.error) + QLatin1Char('\n');
    // These reports get one line because the fields printed further down describe a block that was
    // read. The stderr line is bytes that may not be valid UTF-8, hence escapedBytes.
    if (!r.hasBlock || r.stage != Stage::None) {
        QString text = path + QStringLiteral(": rejected: ") + escapedText(r.error);
        if (!r.lastStderrLine.isEmpty())
            text += QStringLiteral(" (last words: ") + escapedBytes(r.lastStderrLine) + QLatin1Char(')');
        return text + QLatin1Char('\n');
    }

    const BlockInfo &b = r.block;
    // A module that was read can still be rejected; its verdict then carries the error, and the
    // full listing follows all the same.
    QString text = path
        + (r.accepted() ? QStringLiteral(": accepted\n")
                        : QStringLiteral(": rejected: ") + escapedText(r.error) + QLatin1Char('\n'));
    text += line("IID", escapedText(r.iid));
    text += line("class name", escapedText(r.className));
    text += line("debug", r.debug ? QStringLiteral("true") : QStringLiteral("false"));
    text += line("Qt version", r.qtVersion);
    text += line("type", escapedText(b.typeName));
    text += line("display name", escapedText(b.showName));
    text += line("_ShowName", b.hasPropertyShowName ? escapedText(b.propertyShowName)
                                                    : QStringLiteral("(not set)"));
    text += portLines("inputs", b.inputs);
    text += portLines("outputs", b.outputs);
    text += line("icon", iconText(b));
    if (r.translationWanted)
        text += line("translation", r.translation.isEmpty() ? QStringLiteral("none found")
                                                            : escapedText(r.translation));
    if (r.create.count > 0)
        text += line("created", QString::number(r.create.count) + QStringLiteral(" blocks, ")
                                    + QString::number(r.create.microsecondsPerBlock, 'f', 3)
                                    + QStringLiteral(" us per block"));
    text += checkLines(r.checks);
    return text;
}
