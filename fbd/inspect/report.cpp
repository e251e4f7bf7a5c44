/*
 * Turns a list of module reports into two forms, readable text and a JSON document, without
 * changing the reports. Both walk the list in the order given, but they treat a rejected module
 * differently: the text gives it one line with the reason, while the JSON also keeps its metadata
 * if that was read. Block details are given for accepted modules alone. A translation that was not
 * wanted and a creation time with a count of zero are left out rather than shown as empty.
 */
#include "report.h"

#include <cport.h>

#include <QtCore/qjsonarray.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>
#include <QtCore/qtextstream.h>

namespace {

// Sizes of 16 by 16 and 32 by 32 become "16x16, 32x32"; an empty list becomes "none", so the text
// after "sizes" is not left blank.
QString sizesText(const QList<QSize> &sizes)
{
    QStringList parts;
    for (const QSize &size : sizes)
        parts.append(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

// Two spaces, the label padded to 13 and one more space make 16 columns, the same as the literal
// labels in textReport, so the values line up. A change to one width has to be made in both
// places.
void writePorts(QTextStream &out, const char *label, const QVector<PortInfo> &ports)
{
    QString heading = QString::fromLatin1(label);
    if (ports.isEmpty())
        out << QStringLiteral("  %1 none\n").arg(heading, -13);
    for (const PortInfo &port : ports) {
        out << QStringLiteral("  %1 %2 %3 %4\n")
                   .arg(heading, -13)
                   .arg(port.name, -4)
                   .arg(port.dataType)
                   .arg(portDataTypeName(EPortDataType(port.dataType)));
        // The label stands beside the first port alone. The emptied heading is still padded to 13,
        // which keeps later ports in the same column.
        heading.clear();
    }
}

// Keeps the order of the ports, and gives the type both as its number and as its name.
QJsonArray portsJson(const QVector<PortInfo> &ports)
{
    QJsonArray array;
    for (const PortInfo &port : ports) {
        array.append(QJsonObject{{QStringLiteral("name"), port.name},
                                 {QStringLiteral("dataType"), port.dataType},
                                 {QStringLiteral("dataTypeName"),
                                  portDataTypeName(EPortDataType(port.dataType))}});
    }
    return array;
}

} // namespace

QString textReport(const QVector<ModuleReport> &reports)
{
    QString text;
    QTextStream out(&text);
    for (const ModuleReport &r : reports) {
        // The rest of the loop reads the block, which is reported for an accepted module alone, so
        // a rejected one ends here.
        if (!r.accepted) {
            out << r.path << QStringLiteral(": rejected: ") << r.error << '\n';
            continue;
        }
        const BlockInfo &b = r.block;
        out << r.path << QStringLiteral(": accepted\n");
        out << QStringLiteral("  IID           ") << r.iid << '\n'
            << QStringLiteral("  class name    ") << r.className << '\n'
            << QStringLiteral("  debug         ") << (r.debug ? "true" : "false") << '\n'
            << QStringLiteral("  Qt version    ") << r.qtVersion << '\n'
            << QStringLiteral("  type          ") << b.typeName << '\n'
            << QStringLiteral("  display name  ") << b.showName << '\n'
            << QStringLiteral("  _ShowName     ") << b.propertyShowName << '\n';
        writePorts(out, "inputs", b.inputs);
        writePorts(out, "outputs", b.outputs);
        out << QStringLiteral("  icon          ") << b.iconPath
            << (b.iconResolves ? QStringLiteral(" (resolves)") : QStringLiteral(" (does not resolve)"))
            << QStringLiteral(", sizes ") << sizesText(b.iconSizes) << '\n';
        if (r.translationWanted)
            out << QStringLiteral("  translation   ")
                << (r.translation.isEmpty() ? QStringLiteral("none found") : r.translation) << '\n';
        // The time is printed with three decimals: 2.5 appears as "2.500 us per block".
        if (r.create.count > 0) {
            out << QStringLiteral("  created       %1 blocks, %2 us per block\n")
                       .arg(r.create.count)
                       .arg(r.create.microsecondsPerBlock, 0, 'f', 3);
        }
    }
    // The stream is still alive when the string is returned, so whatever it holds has to be
    // written out first.
    out.flush();
    return text;
}

QByteArray jsonReport(const QVector<ModuleReport> &reports)
{
    QJsonArray modules;
    for (const ModuleReport &r : reports) {
        QJsonObject module{{QStringLiteral("path"), r.path},
                           {QStringLiteral("accepted"), r.accepted}};
        if (!r.accepted)
            module.insert(QStringLiteral("error"), r.error);
        // Depends on the metadata having been read, not on acceptance, so a module rejected later
        // still shows what it said about itself.
        if (r.hasMetaData) {
            module.insert(QStringLiteral("metadata"),
                          QJsonObject{{QStringLiteral("IID"), r.iid},
                                      {QStringLiteral("className"), r.className},
                                      {QStringLiteral("debug"), r.debug},
                                      {QStringLiteral("qtVersion"), r.qtVersion}});
        }
        if (r.accepted) {
            const BlockInfo &b = r.block;
            QJsonArray sizes;
            for (const QSize &size : b.iconSizes)
                sizes.append(QJsonArray{size.width(), size.height()});
            module.insert(QStringLiteral("block"),
                QJsonObject{{QStringLiteral("typeName"), b.typeName},
                            {QStringLiteral("showName"), b.showName},
                            {QStringLiteral("_ShowName"), b.propertyShowName},
                            {QStringLiteral("inputs"), portsJson(b.inputs)},
                            {QStringLiteral("outputs"), portsJson(b.outputs)},
                            {QStringLiteral("icon"),
                             QJsonObject{{QStringLiteral("path"), b.iconPath},
                                         {QStringLiteral("resolves"), b.iconResolves},
                                         {QStringLiteral("sizes"), sizes}}}});
            // Three cases stay distinct for a reader: no key when no translation was wanted, null
            // when one was wanted but none found, and otherwise the text.
            if (r.translationWanted) {
                module.insert(QStringLiteral("translation"),
                              r.translation.isEmpty() ? QJsonValue() : QJsonValue(r.translation));
            }
            if (r.create.count > 0) {
                module.insert(QStringLiteral("create"),
                    QJsonObject{{QStringLiteral("count"), r.create.count},
                                {QStringLiteral("microsecondsPerBlock"),
                                 r.create.microsecondsPerBlock}});
            }
        }
        // The array takes a copy, so this comes after the last insert; a key added to the module
        // later would not reach the document.
        modules.append(module);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("modules"), modules}})
        .toJson(QJsonDocument::Indented);
}
