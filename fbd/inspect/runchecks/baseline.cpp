/*
 * Holds the modules of a run against the JSON report of an earlier one and says what saved
 * diagrams would lose. load parses that report into modules keyed by type identifier; check looks
 * a module up there, sorts the differences into breaking ones and ones merely told, and makes one
 * check result of them. It also records the type it matched, so unmatched gives a full answer only
 * after check has run for the whole run's modules. Until a load has succeeded, check adds a
 * skipped result.
 */
#include "runchecks/baseline.h"

#include <cport.h>

#include <QtCore/qfile.h>
#include <QtCore/qjsonarray.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>

#include <cmath>
#include <limits>

namespace {

// Far beyond the report of any run, and a bound on what a device or a wrong file costs.
const qint64 largestBaseline = 256 * 1024 * 1024;

// What a diagram saved with the earlier module does with the port.
QString saved()
{
    return QStringLiteral(": diagrams saved with the earlier module connect ");
}

// Takes a JSON number only if it is whole and fits an int: 3.0 is read as 3, while 3.5 and the
// string "3" are refused. *number is left alone on false.
bool readInt(const QJsonValue &value, int *number)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The range is tested before the cast because converting a double outside int's range is
    // undefined; 2147483648 stops here.
    if (d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return false;
    *number = int(d);
    return true;
}

// The ports are appended in the file's order, and that index later serves as the port's position.
// On false the ports read so far stay in *ports, so the caller has to drop the whole module.
bool readPorts(const QJsonValue &value, QVector<PortInfo> *ports)
{
    if (!value.isArray())
        return false;
    const QJsonArray list = value.toArray();
    for (const QJsonValue &item : list) {
        const QJsonObject port = item.toObject();
        const QJsonValue name = port.value(QLatin1String("name"));
        PortInfo info;
        if (!item.isObject() || !name.isString() || !readInt(port.value(QLatin1String("dataType")), &info.dataType))
            return false;
        info.name = name.toString();
        ports->append(info);
    }
    return true;
}

bool readIconSizes(const QJsonValue &icon, QList<QSize> *sizes)
{
    const QJsonValue list = icon.toObject().value(QLatin1String("sizes"));
    if (!icon.isObject() || !list.isArray())
        return false;
    const QJsonArray all = list.toArray();
    for (const QJsonValue &item : all) {
        const QJsonArray pair = item.toArray();
        int width = 0, height = 0;
        if (!item.isArray() || pair.size() != 2 || !readInt(pair.at(0), &width) || !readInt(pair.at(1), &height))
            return false;
        sizes->append(QSize(width, height));
    }
    return true;
}

// One entry of "modules": its block, if it has one, or the part of it that is not as
// fbd-inspect writes it.
QString readModule(const QJsonObject &object, Baseline::Module *module, QString *type)
{
    const QJsonValue blockValue = object.value(QLatin1String("block"));
    // A module without a block is valid in a report. The empty result means no error, and *type
    // stays null, by which load knows there is nothing to store.
    if (blockValue.isUndefined())
        return QString();
    const QJsonObject block = blockValue.toObject();
    const QJsonValue typeName = block.value(QLatin1String("typeName"));
    const QJsonValue showName = block.value(QLatin1String("showName"));
    const QJsonValue property = block.value(QLatin1String("_ShowName"));
    if (!blockValue.isObject() || !typeName.isString() || !showName.isString()
        || !(property.isString() || property.isNull()))
        return QStringLiteral("its block has no typeName, showName or _ShowName");
    if (!readPorts(block.value(QLatin1String("inputs")), &module->inputs)
        || !readPorts(block.value(QLatin1String("outputs")), &module->outputs))
        return QStringLiteral("its block's inputs or outputs are no list of ports");
    if (!readIconSizes(block.value(QLatin1String("icon")), &module->iconSizes))
        return QStringLiteral("its block's icon has no list of sizes");
    const QJsonValue className = object.value(QLatin1String("metadata")).toObject().value(QLatin1String("className"));
    if (!className.isString())
        return QStringLiteral("it has a block but no metadata className");
    const QJsonValue translation = object.value(QLatin1String("translation"));
    *type = typeName.toString();
    module->className = className.toString();
    module->showName = showName.toString();
    // A JSON null stands for a property that was not set, which is kept apart from one set to
    // empty text; a missing key was refused above.
    module->hasPropertyShowName = property.isString();
    module->propertyShowName = property.toString();
    module->hasTranslation = translation.isString();
    return QString();
}

// The number, with the type's name in brackets when it has one. The range is tested before the
// cast since the baseline may hold any int, and a number outside PortReal to PortBool is shown
// bare.
QString typeText(int type)
{
    const QString name = type >= PortReal && type <= PortBool ? portDataTypeName(EPortDataType(type)) : QString();
    return QString::number(type) + (name.isEmpty() ? QString() : QStringLiteral(" (") + name + QLatin1Char(')'));
}

QString typeWord(int type)
{
    const QString name = type >= PortReal && type <= PortBool ? portDataTypeName(EPortDataType(type)) : QString();
    return name.isEmpty() ? QStringLiteral("type ") + QString::number(type) : name;
}

// With duplicate names the first one is found, and the comparison is exact, case included.
int indexOf(const QVector<PortInfo> &ports, const QString &name)
{
    for (int i = 0; i < ports.size(); ++i) {
        if (ports.at(i).name == name)
            return i;
    }
    return -1;
}

// Port i stands where it did with a new name, and the old name is gone.
bool isRename(const QVector<PortInfo> &before, const QVector<PortInfo> &now, int i)
{
    // Both name tests are needed. With A, B before and B, C now, the first place holds B, which
    // the earlier module had, so A counts as gone, B as moved and C as new; with A, C now, B is
    // renamed to C.
    return i < before.size() && i < now.size() && indexOf(now, before.at(i).name) < 0
        && indexOf(before, now.at(i).name) < 0;
}

// The inputs or the outputs: each earlier port by its name, where it stood and its type.
void comparePorts(const QString &side, const QVector<PortInfo> &before, const QVector<PortInfo> &now,
                  QStringList *breaking, QStringList *told)
{
    // Ports are matched by name, then position and type are tested apart, so one port can give two
    // entries. Positions in the text count from 1. A port inserted in front moves the rest: with A
    // before and N, A now, A goes from input 1 to input 2, which breaks, and N is told as new.
    for (int i = 0; i < before.size(); ++i) {
        const PortInfo &old = before.at(i);
        const QString position = side + QLatin1Char(' ') + QString::number(i + 1);
        const int at = indexOf(now, old.name);
        if (at < 0) {
            // A new name where the old one stood, for a name the earlier module never had.
            if (isRename(before, now, i))
                *breaking << old.name + QStringLiteral(" is now named ") + now.at(i).name
                        + QStringLiteral(" (") + position + QLatin1Char(')') + saved() + old.name;
            else
                *breaking << old.name + QStringLiteral(" is gone (it was ") + position
                        + QLatin1Char(')') + saved() + old.name;
            // There is no port now to compare position or type with; going on would index `now`
            // with -1.
            continue;
        }
        if (at != i)
            *breaking << old.name + QStringLiteral(" was ") + position + QStringLiteral(" and is now ")
                    + side + QLatin1Char(' ') + QString::number(at + 1) + saved() + position
                    + QStringLiteral(" as ") + old.name;
        if (now.at(at).dataType != old.dataType)
            *breaking << old.name + QStringLiteral(" was of type ") + typeText(old.dataType)
                    + QStringLiteral(" and is now ") + typeText(now.at(at).dataType) + saved()
                    + old.name + QStringLiteral(" as ") + typeWord(old.dataType);
    }
    // A renamed port is left out here because the first loop has reported it as breaking.
    for (int i = 0; i < now.size(); ++i) {
        if (indexOf(before, now.at(i).name) < 0 && !isRename(before, now, i))
            *told << side + QLatin1Char(' ') + now.at(i).name + QStringLiteral(" is new");
    }
}

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// What changed without breaking a saved diagram: what the editor shows of the block.
void compareShown(const Baseline::Module &before, const ModuleReport &now, QStringList *told)
{
    const BlockInfo &b = now.block;
    if (before.showName != b.showName)
        *told << QStringLiteral("the display name was ") + quoted(before.showName)
                + QStringLiteral(" and is now ") + quoted(b.showName);
    // The flag is compared beside the text, so that a change from unset to set but empty is told
    // too.
    if (before.hasPropertyShowName != b.hasPropertyShowName || before.propertyShowName != b.propertyShowName)
        *told << QStringLiteral("\"_ShowName\" was ")
                + (before.hasPropertyShowName ? quoted(before.propertyShowName) : QStringLiteral("unset"))
                + QStringLiteral(" and is now ")
                + (b.hasPropertyShowName ? quoted(b.propertyShowName) : QStringLiteral("unset"));
    if (before.iconSizes != b.iconSizes)
        *told << QStringLiteral("the icon's sizes changed");
    // Compared only where a translation was wanted, since otherwise an empty one would be told as
    // a loss.
    if (now.translationWanted && before.hasTranslation != !now.translation.isEmpty())
        *told << (before.hasTranslation ? QStringLiteral("its translation is no longer found")
                                        : QStringLiteral("it has a translation now"));
}

} // namespace

bool Baseline::load(const QString &file, QString *error)
{
    const QString what = QStringLiteral("the baseline ") + file;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + what + QStringLiteral(": ") + in.errorString();
        return false;
    }
    // One byte past the limit is asked for, which is enough to tell a file that is too large
    // without reading the rest of it.
    const QByteArray bytes = in.read(largestBaseline + 1);
    if (bytes.size() > largestBaseline) {
        *error = what + QStringLiteral(" is larger than any report of fbd-inspect --json");
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonValue modules = document.object().value(QLatin1String("modules"));
    if (parseError.error != QJsonParseError::NoError || !modules.isArray()) {
        *error = what + QStringLiteral(" is no report of fbd-inspect --json (")
            + (parseError.error != QJsonParseError::NoError
                   ? parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset)
                   : QStringLiteral("no list \"modules\"")) + QLatin1Char(')');
        return false;
    }
    const QJsonArray list = modules.toArray();
    for (int i = 0; i < list.size(); ++i) {
        Module module;
        QString type;
        const QString wrong = list.at(i).isObject() ? readModule(list.at(i).toObject(), &module, &type)
                                                    : QStringLiteral("it is no object");
        if (!wrong.isEmpty()) {
            *error = what + QStringLiteral(" is no report of fbd-inspect --json: module ")
                + QString::number(i + 1) + QStringLiteral(": ") + wrong;
            return false;
        }
        // The first of a type, as the check unique-type has it.
        if (!type.isNull() && !m_modules.contains(type)) {
            // A hash has no fixed order, so the type also goes to m_order; both are filled
            // together, and a repeated type is left out of both.
            m_modules.insert(type, module);
            m_order.append(type);
        }
    }
    // Set last, so a load that fails does not make given() true.
    m_given = true;
    m_file = file;
    return true;
}

void Baseline::check(ModuleReport *report)
{
    // No result is added for such a module, and its type is not marked as matched, so unmatched
    // still lists a baseline type that no other module gives.
    if (!report->hasBlock || report->stage != Stage::None)
        return;
    const QString name = QStringLiteral("baseline");
    if (!m_given) {
        report->addCheck(name, CheckResult::Skipped, QStringLiteral("no --baseline given"));
        return;
    }
    const auto found = m_modules.constFind(report->block.typeName);
    if (found == m_modules.cend()) {
        report->addCheck(name, CheckResult::Skipped, QStringLiteral("not in the baseline"));
        return;
    }
    // Marked before anything is compared: a module that breaks diagrams is still present, and must
    // not be reported as missing too.
    m_matched.insert(found.key());
    const Module &before = *found;
    QStringList breaking, told;
    if (before.className != report->className)
        breaking << QStringLiteral("the class was ") + quoted(before.className) + QStringLiteral(" and is now ")
                + quoted(report->className)
                + QStringLiteral(": the editor finds the earlier module's blocks by that class");
    comparePorts(QStringLiteral("input"), before.inputs, report->block.inputs, &breaking, &told);
    comparePorts(QStringLiteral("output"), before.outputs, report->block.outputs, &breaking, &told);
    compareShown(before, *report, &told);
    // Changes that break nothing stay unsaid unless tellChanges(true) was called, in a failure's
    // message as well as in a pass's.
    const QString notBreaking = told.isEmpty() || !m_tellChanges
        ? QString() : QStringLiteral("not breaking: ") + told.join(QStringLiteral("; "));
    if (breaking.isEmpty()) {
        report->addCheck(name, CheckResult::Pass, notBreaking);
        return;
    }
    report->addCheck(name, CheckResult::Fail,
                     breaking.join(QStringLiteral("; "))
                         + (notBreaking.isEmpty() ? QString() : QStringLiteral("; ") + notBreaking));
}

QString Baseline::unmatchedMessage(const QString &type)
{
    const QString quotedType = quoted(type);
    return QStringLiteral("no module of this run gives the type ") + quotedType
        + QStringLiteral(" of the baseline: diagrams saved with the earlier module lose every "
                         "block of that type when the editor opens them. To keep them, keep the "
                         "type identifier ") + quotedType
        + QStringLiteral(" (a block of a new type is a new module, installed beside the earlier "
                         "one); a type that is meant to go is let through by --allow baseline");
}

// Follows the file's order. Called before any check, it returns the whole list.
QStringList Baseline::unmatched() const
{
    QStringList types;
    for (const QString &type : m_order) {
        if (!m_matched.contains(type))
            types.append(type);
    }
    return types;
}
