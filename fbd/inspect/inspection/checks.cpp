/*
 * Judges a block module by its root block, by further blocks made through its meta-object, by its
 * translation and by its exported symbols, and enters the findings in a ModuleReport.
 * readRootBlock() has to run first of the block checks: it fills report->block, against which
 * checkCreation(), checkTranslation() and checkUnloaded() compare. A ShowNameWatch has to exist
 * before the root block is constructed, or it misses the moment the display name is set. Findings
 * are built as text, and an empty text means that there is nothing to tell.
 */
#include "inspection/checks.h"
#include "discovery/libraryfile.h"
#include "gui/iconimage.h"

#include <cblock.h>

#include <QtCore/qcoreapplication.h>
#include <QtCore/qcoreevent.h>
#include <QtCore/qdir.h>
#include <QtCore/qtranslator.h>
#include <QtCore/qelapsedtimer.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qmetaobject.h>
#include <QtCore/qset.h>
#include <QtCore/qvariant.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The dynamic property through which a block hands over its display name; the watch, readBlock()
// and difference() must all use this same name.
const char showNameProperty[] = "_ShowName";
const int iconSide = 30;
// Bounds the pixels taken into the report, whatever size of picture a module brings.
const int largestIconKept = 512;
// The most created blocks alive at one time in checkCreation(), which bounds memory for a large
// count.
const int creationBatch = 1000;

// A copy that owns its characters, so that it outlives the module the text came from.
QString deep(const QString &text)
{
    // Plain assignment would share the data, and the data of a QStringLiteral lies in the module's
    // own image, which goes away when it is unloaded.
    return QString(text.constData(), text.size());
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The data type is kept as a plain number, so that a value outside EPortDataType reaches
// checkPorts() and can be told as it is.
QVector<PortInfo> portInfos(const QVector<CPort> &ports)
{
    QVector<PortInfo> infos;
    infos.reserve(ports.size());
    for (const CPort &port : ports)
        infos.append(PortInfo{deep(port.name()), int(port.dataType())});
    return infos;
}

// One pass over the inputs and one over the outputs feed three separate checks. For names and data
// types the first finding is kept, inputs before outputs; for the naming convention all of them
// are gathered.
void checkPorts(const BlockInfo &b, ModuleReport *report)
{
    QString names, types, naming;
    QStringList misnamed; // every port off the convention, not only the first
    auto look = [&](const QVector<PortInfo> &ports, QChar letter, const QString &direction) {
        // Starts empty for each direction, so an input and an output may share a name without
        // counting as a duplicate.
        QSet<QString> seen;
        for (int i = 0; i < ports.size(); ++i) {
            const PortInfo &port = ports.at(i);
            const QString which = direction + QLatin1Char(' ') + QString::number(i + 1);
            // A nameless port is told as such and not as a duplicate, even when an earlier one was
            // nameless too, because names is then already filled.
            if (names.isEmpty() && port.name.isEmpty())
                names = which + QStringLiteral(" has no name");
            else if (names.isEmpty() && seen.contains(port.name))
                names = direction + QStringLiteral(" name ") + quoted(port.name)
                    + QStringLiteral(" is used twice");
            seen.insert(port.name);
            if (types.isEmpty() && portDataTypeName(EPortDataType(port.dataType)).isEmpty())
                types = which + QLatin1Char(' ') + quoted(port.name) + QStringLiteral(" has data type ")
                    + QString::number(port.dataType)
                    + QStringLiteral(", which is no EPortDataType (PortReal 0, PortInteger 1, PortBool 2)");
            // The index counts from 1 within the direction: the third input should be I3 and the
            // second output O2.
            const QString expected = letter + QString::number(i + 1);
            if (port.name != expected)
                misnamed << which + QStringLiteral(" is named ") + quoted(port.name)
                                + QStringLiteral(", not ") + quoted(expected);
        }
    };
    look(b.inputs, QLatin1Char('I'), QStringLiteral("input"));
    look(b.outputs, QLatin1Char('O'), QStringLiteral("output"));
    report->judge(QStringLiteral("port-names"), CheckResult::Fail, names);
    report->judge(QStringLiteral("port-data-types"), CheckResult::Fail, types);
    if (!misnamed.isEmpty())
        naming = misnamed.join(QStringLiteral("; "))
            + QStringLiteral(": the editor's convention is a direction letter and a 1-based index");
    report->judge(QStringLiteral("port-naming"), CheckResult::Warn, naming);
}

void checkIcon(const BlockInfo &b, ModuleReport *report)
{
    report->judge(QStringLiteral("icon-image"), CheckResult::Warn,
                  b.iconImage.isNull()
                      ? QStringLiteral("icon() gives no image; the editor shows an empty box")
                      : QString());

    // The cases go from cause to consequence, and the first that holds is told: without a file
    // there is no picture to compare, and without an image from icon() the comparison was never
    // made.
    QString path;
    if (!b.conventionalResolves)
        path = QStringLiteral("there is no file at ") + b.conventionalIcon
            + QStringLiteral("; list the icon under the prefix \"/icon\" of the module's .qrc, "
                             "named after the type identifier");
    else if (b.iconImage.isNull())
        path = QStringLiteral("icon() does not give the picture at ") + b.conventionalIcon
            + QStringLiteral("; make the icon from that path");
    else if (!b.iconIsConventional)
        path = QStringLiteral("icon() gives another picture than the file at ") + b.conventionalIcon;
    report->judge(QStringLiteral("icon-path"), CheckResult::Warn, path);

    QString size;
    // The whole list is compared, so one size of 30x30 passes, while an icon offering 30x30 and
    // 60x60 is told as "30x30, 60x60, not 30x30". An icon without an image is left to icon-image.
    if (!b.iconImage.isNull() && b.iconSizes != QList<QSize>{QSize(iconSide, iconSide)}) {
        QStringList sizes;
        for (const QSize &s : b.iconSizes)
            sizes.append(QString::number(s.width()) + QLatin1Char('x') + QString::number(s.height()));
        size = QStringLiteral("the icon is ") + sizes.join(QStringLiteral(", "))
            + QStringLiteral(", not 30x30");
    }
    report->judge(QStringLiteral("icon-size"), CheckResult::Warn, size);
}

// Takes everything the later checks need from the block in one go, so that they work on the
// report's copy. That copy is also what checkUnloaded() reads when the module is no longer loaded.
BlockInfo readBlock(CBlock *block)
{
    BlockInfo info;
    info.className = QString::fromUtf8(block->metaObject()->className());
    info.typeName = deep(block->typeName());
    info.showName = deep(block->showName());
    // A property that was never set gives an invalid QVariant, and one of another type has another
    // userType(); both count as having no display name, so a number in "_ShowName" does not pass
    // for a text.
    const QVariant property = block->property(showNameProperty);
    info.hasPropertyShowName = property.userType() == QMetaType::QString;
    info.propertyShowName = deep(property.toString());
    info.inputs = portInfos(block->inPorts());
    info.outputs = portInfos(block->outPorts());

    const QIcon icon = block->icon();
    QImage image;
    info.iconSizes = icon.availableSizes();
    if (!info.iconSizes.isEmpty()) {
        // Each side is capped on its own: 1024x256 becomes 512x256. QIcon::pixmap() may return a
        // smaller picture than asked for, but never a larger one in the icon's own units.
        const QSize largest = info.iconSizes.last().boundedTo(QSize(largestIconKept, largestIconKept));
        image = icon.pixmap(largest).toImage();
        info.iconImage = IconImage::pixelsOf(image);
        // An icon can name sizes and still give no picture, so this is asked of the image and not
        // of the size list.
        info.hasIconImage = !image.isNull();
    }
    // The editor finds a block's picture at ":/icon/<type>.png".
    info.conventionalIcon = QStringLiteral(":/icon/") + info.typeName + QStringLiteral(".png");
    // Resource paths resolve only while the module's resources are registered, so this has to be
    // settled while the module is loaded.
    info.conventionalResolves = QFile::exists(info.conventionalIcon);
    if (info.conventionalResolves && !image.isNull()) {
        // Compared as the icon engine keeps pixels, premultiplied.
        const auto format = QImage::Format_ARGB32_Premultiplied;
        // QImage compares formats as well as pixels, so both sides are converted before the
        // comparison.
        info.iconIsConventional = QImage(info.conventionalIcon).convertToFormat(format)
            == image.convertToFormat(format);
    }
    return info;
}

// How a created block differs from the root block, or an empty string.
QString difference(CBlock *block, const BlockInfo &root)
{
    // Goes from type to ports to display name and returns at the first difference, so that one
    // wrong block gives one message.
    const QString type = block->typeName();
    if (type != root.typeName)
        return QStringLiteral("a created block has the type identifier ") + quoted(type)
            + QStringLiteral(", the root block ") + quoted(root.typeName);
    // Vectors are equal only with the same ports in the same places: inputs I1, I2 differ from I2,
    // I1.
    if (portInfos(block->inPorts()) != root.inputs || portInfos(block->outPorts()) != root.outputs)
        return QStringLiteral("a created block has other ports (names, data types or order) "
                              "than the root block");
    // A root block without a good "_ShowName" is told by show-name alone: created blocks
    // that lack it the same way do not differ.
    const QVariant showName = block->property(showNameProperty);
    const bool hasShowName = showName.userType() == QMetaType::QString;
    if (hasShowName != root.hasPropertyShowName
        || (hasShowName && showName.toString() != root.propertyShowName))
        return QStringLiteral("a created block has another \"_ShowName\" than the root block");
    return QString();
}

} // namespace

// A filter on the application object sees the events of objects living in the application's
// thread, including those that do not exist yet. The application must therefore be there before
// the watch, and still be there when the watch goes.
ShowNameWatch::ShowNameWatch()
{
    QCoreApplication::instance()->installEventFilter(this);
}

ShowNameWatch::~ShowNameWatch()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool ShowNameWatch::eventFilter(QObject *watched, QEvent *event)
{
    // setProperty() sends this event before it returns, so the ports counted here are those
    // registered at that very moment. An object already in m_ports is skipped, which keeps the
    // count of the first setting when the name is set again later.
    if (event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == showNameProperty
        && !m_ports.contains(watched)) {
        // Inside the block's constructor its class is already the block's own.
        if (auto *block = qobject_cast<CBlock *>(watched))
            m_ports.insert(watched, block->inPorts().size() + block->outPorts().size());
    }
    // The event is only looked at; returning true would keep it from the block itself.
    return false;
}

namespace Checks {

// Fills report->block before judging anything, then goes from identity (class and type) to display
// name, ports and icon. The root block must still be alive, because its typeName() is called again
// here.
void readRootBlock(CBlock *root, const ShowNameWatch &watch, ModuleReport *report)
{
    report->block = readBlock(root);
    report->hasBlock = true;
    const BlockInfo &b = report->block;

    // moc writes the class's name into the metadata without its namespaces.
    const int colons = b.className.lastIndexOf(QLatin1String("::"));
    // "demo::Adder" is cut to "Adder" before the comparison; a name without "::" is taken whole.
    const QString unqualified = colons < 0 ? b.className : b.className.mid(colons + 2);
    report->judge(QStringLiteral("class-name"), CheckResult::Fail,
                  unqualified == report->className ? QString()
                  : QStringLiteral("the metadata names the class ") + quoted(report->className)
                        + QStringLiteral(", the root block is of class ") + quoted(b.className));

    QString type;
    if (b.typeName.isEmpty())
        type = QStringLiteral("typeName() is empty; the editor keys block types by it");
    // Three more calls catch an identifier that changes from call to call, such as one built from
    // a counter. An empty identifier has its message already and skips the loop.
    for (int call = 0; call < 3 && type.isEmpty(); ++call) {
        const QString again = root->typeName();
        if (again != b.typeName)
            type = QStringLiteral("typeName() gives ") + quoted(b.typeName) + QStringLiteral(", then ")
                + quoted(deep(again))
                + QStringLiteral("; it must give the same identifier on every call");
    }
    report->judge(QStringLiteral("type-name"), CheckResult::Fail, type);

    // No translator changes while a module is inspected, so the two must agree.
    QString showName;
    // A missing property and a differing one exclude each other, so the comparison with showName()
    // is made only where there is a text to compare.
    if (!b.hasPropertyShowName)
        showName = QStringLiteral("the block has no \"_ShowName\" property holding a QString: add "
                                  "setProperty(\"_ShowName\", showName()); to its constructor, "
                                  "after the ports are added");
    else if (b.propertyShowName != b.showName)
        showName = QStringLiteral("\"_ShowName\" is ") + quoted(b.propertyShowName)
            + QStringLiteral(" but showName() gives ") + quoted(b.showName);
    report->judge(QStringLiteral("show-name"), CheckResult::Fail, showName);

    // The editor reads the ports when the display name is set.
    const int ports = b.inputs.size() + b.outputs.size();
    // With three ports, a count of 2 warns and a count of 3 passes. A negative count passes too; a
    // block without the property is told by show-name.
    const int portsThen = watch.portsAtFirstSet(root);
    report->judge(QStringLiteral("show-name-order"), CheckResult::Warn,
                  portsThen >= 0 && portsThen < ports
                      ? QStringLiteral("\"_ShowName\" is set when ") + QString::number(portsThen)
                            + QStringLiteral(" of the block's ") + QString::number(ports)
                            + QStringLiteral(" ports are registered; set it after the ports")
                      : QString());

    checkPorts(b, report);
    checkIcon(b, report);
}

// Creates count blocks the way the editor does, through the meta-object, and compares each with
// the root block. It needs report->block filled, and stops at the first fault, since more blocks
// would only repeat it.
void checkCreation(CBlock *root, int count, ModuleReport *report)
{
    const QMetaObject *metaObject = root->metaObject();
    const QString className = QString::fromUtf8(metaObject->className());
    bool invokable = false;
    // The meta-object lists only constructors marked Q_INVOKABLE. One whose arguments all have
    // defaults is listed once more for each argument left out, so Adder(QObject *parent = nullptr)
    // also counts as one without arguments.
    for (int i = 0; i < metaObject->constructorCount(); ++i)
        invokable = invokable || metaObject->constructor(i).parameterCount() == 0;
    if (!invokable) {
        report->addCheck(QStringLiteral("constructor"), CheckResult::Fail,
                         QStringLiteral("class ") + className
                         + QStringLiteral(" has no invokable constructor without arguments; "
                                          "the editor cannot create a second block. Declare it "
                                          "Q_INVOKABLE"));
        // Nothing can be created, so created-blocks and distinct-blocks get no entry here instead
        // of a pass they did not earn.
        return;
    }

    QString constructorFault, sameObject, differs;
    qint64 elapsed = 0;
    // A count of 2500 runs as batches of 1000, 1000 and 500. A count of 0 skips the loop and
    // leaves the three texts empty.
    for (int done = 0; done < count && constructorFault.isEmpty() && sameObject.isEmpty()
                       && differs.isEmpty();) {
        const int batch = std::min(creationBatch, count - done);
        // Destroyed at the end of each round, which deletes the batch before the next one is
        // created.
        std::vector<std::unique_ptr<QObject>> owned;
        owned.reserve(size_t(batch));
        // Made anew for each batch: the blocks of the last one are deleted by then, and a new
        // block may rightly get one of their addresses. The root block lives on and is put in
        // every time.
        QSet<QObject *> seen{root};
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < batch; ++i) {
            QObject *object = metaObject->newInstance();
            if (!object) {
                constructorFault = QStringLiteral("the invokable constructor of ") + className
                    + QStringLiteral(" creates no object");
                break;
            }
            // Never owned twice: the same object handed out again is not deleted again.
            if (seen.contains(object)) {
                sameObject = object == root
                    ? QStringLiteral("creating a block handed out the root block itself")
                    : QStringLiteral("creating blocks handed out the same object twice");
                // Leaves before the pointer reaches owned, which would otherwise delete the root
                // block, or delete another block twice.
                break;
            }
            seen.insert(object);
            owned.emplace_back(object);
        }
        // Taken before the comparison below, so that neither comparing nor deleting the blocks
        // counts towards the time of creating them.
        elapsed += timer.nsecsElapsed();
        for (const auto &object : owned) {
            // newInstance() promises no more than a QObject; the cast gives null for an object of
            // a class that is not a CBlock.
            auto *block = qobject_cast<CBlock *>(object.get());
            if (!block) {
                constructorFault = QStringLiteral("a created object is not a block");
                break;
            }
            differs = difference(block, report->block);
            if (!differs.isEmpty())
                break;
        }
        // Counts what was really created, which is less than the batch after a fault. It cannot
        // stay at 0 and loop forever, because a batch that creates nothing has set one of the
        // fault texts.
        done += int(owned.size());
        // The mean over all batches so far: 2,500,000 ns for 1000 blocks are 2500 microseconds, or
        // 2.5 for each. The test of done avoids dividing by 0 when the very first creation failed.
        report->create.microsecondsPerBlock = done ? elapsed / 1000.0 / done : 0;
    }

    // All three are entered whatever ended the loop; blocks created before a fault have still been
    // compared, so two of them can carry a finding at once.
    report->judge(QStringLiteral("constructor"), CheckResult::Fail, constructorFault);
    report->judge(QStringLiteral("created-blocks"), CheckResult::Fail, differs);
    report->judge(QStringLiteral("distinct-blocks"), CheckResult::Fail, sameObject);
}

// Taken before a module is loaded, this is the list checkUnloaded() needs to tell the module's
// icon from those that were there already.
QStringList registeredIcons()
{
    return QDir(QStringLiteral(":/icon")).entryList(QDir::Files);
}

void checkUnloaded(const QStringList &iconsBefore, ModuleReport *report)
{
    const QString file = report->block.typeName + QStringLiteral(".png");
    // An icon already registered before the module was loaded proves nothing about it: if
    // Adder.png is in iconsBefore, finding :/icon/Adder.png afterwards is no warning.
    const bool left = !iconsBefore.contains(file) && QFile::exists(report->block.conventionalIcon);
    report->judge(QStringLiteral("icon-unregistered"), CheckResult::Warn,
                  left ? report->block.conventionalIcon
                             + QStringLiteral(" is still registered after the module was unloaded; "
                                              "the module may not have been unmapped")
                       : QString());
}

namespace {

// Why the module's own translation has no word for its display name: it has one in the
// class's context, which showName() would have to use (a fault of the code), or none at
// all, which is a translation made before the display name was (the .ts to refresh).
QString untranslatedName(const QString &source, const QTranslator &translator,
                         const ModuleReport &report)
{
    const QByteArray sourceText = source.toUtf8();
    const QByteArray context = report.block.className.toUtf8();
    const QString qm = report.translation;
    // The class's own context is looked up with its namespaces, as the meta-object gives the name.
    // A hit means that the word was translated but under a context QObject::tr does not search.
    if (!context.isEmpty() && !translator.translate(context.constData(), sourceText.constData()).isEmpty())
        return qm + QStringLiteral(" does not translate ") + quoted(source)
            + QStringLiteral(" in the context \"QObject\", the one showName() must use, but in "
                             "the class's own context ") + quoted(report.block.className);
    // The kit names a module's translations <target>_<locale>.qm, and its lupdate target
    // <target>_lupdate.
    QString target = QFileInfo(qm).completeBaseName();
    // Cuts the locale off the file's name to get the target: "adder_de.qm" has the base name
    // "adder_de", which leaves "adder".
    target.truncate(target.lastIndexOf(QLatin1Char('_')));
    return qm + QStringLiteral(" holds no translation of ") + quoted(source)
        + QStringLiteral(": it is older than the display name. Refresh the .ts from the sources "
                         "(the kit's target ") + target
        + QStringLiteral("_lupdate, or lupdate), translate the name there and build again");
}

} // namespace

// Looks first at what the block shows against all installed translations, and only then at the
// module's own file. The order matters: a block that ignores a translation is a failure of its
// code, while a missing or outdated file is a warning. Exactly one entry named "translation" is
// made on each path.
void checkTranslation(const QString &source, QTranslator *translator, const QString &lookedFor,
                      ModuleReport *report)
{
    const QString name = QStringLiteral("translation");
    const QByteArray sourceText = source.toUtf8();
    // Asks the module's own translator directly, so a word that comes from some other installed
    // translation does not count as the module's.
    const bool ownTranslates = !report->translation.isEmpty() && !translator->isEmpty()
        && !translator->translate("QObject", sourceText.constData()).isEmpty();

    // What the editor would show: the name as QObject::tr makes it with every translation
    // installed.  A block that shows anything else ignores them.
    const BlockInfo &b = report->block;
    // translate() returns the source text itself where nothing translates it, so an equal result
    // means there is no other word the block could have failed to show.
    const QString expected = QCoreApplication::translate("QObject", sourceText.constData());
    if (expected != source) {
        const QString from = ownTranslates ? report->translation
                                           : QStringLiteral("an installed translation");
        // Stays empty when the block shows the expected name, and the checks of the module's own
        // file then follow. A "_ShowName" that is missing altogether is not told here, because
        // show-name has already failed it.
        QString shown;
        if (b.showName != expected)
            shown = QStringLiteral("showName() gives ") + quoted(b.showName);
        else if (b.hasPropertyShowName && b.propertyShowName != expected) // else show-name's
            shown = QStringLiteral("\"_ShowName\" is ") + quoted(b.propertyShowName);
        if (!shown.isEmpty()) {
            report->addCheck(name, CheckResult::Fail,
                             shown + QStringLiteral(", but ") + from + QStringLiteral(" translates ")
                                 + quoted(source) + QStringLiteral(" as ") + quoted(expected)
                                 + QStringLiteral(" in the context \"QObject\", which the editor "
                                                  "shows; make the name with QObject::tr"));
            // Returns so that the same check is not entered a second time below.
            return;
        }
    }

    // Without --locale there is no translation of the module's own to look at.
    if (!report->translationWanted)
        report->addCheck(name, CheckResult::Pass);
    else if (report->translation.isEmpty())
        report->addCheck(name, CheckResult::Warn,
                         QStringLiteral("no translation of the module for this locale was found "
                                        "(looked for ") + lookedFor + QLatin1Char(')'));
    else if (translator->isEmpty())
        report->addCheck(name, CheckResult::Warn,
                         report->translation + QStringLiteral(" holds no translation"));
    else
        report->judge(name, CheckResult::Warn,
                      ownTranslates ? QString() : untranslatedName(source, *translator, *report));
}

void checkBuild(ModuleReport *report)
{
    report->judge(QStringLiteral("release-build"), CheckResult::Warn,
                  report->debug ? QStringLiteral("the module was built in debug (the build type "
                                                 "Debug, or qmake's CONFIG debug); the editor loads "
                                                 "release builds, and on Windows its loader refuses "
                                                 "a debug module: build with CMAKE_BUILD_TYPE "
                                                 "Release, or CONFIG+=release")
                                : QString());
}

namespace {

// What linkers export from every library of their own accord, whatever the sources
// mark: no fault of the module's, and the editor looks none of them up.  GNU ld's, gold's
// and lld's bounds of the data (ELF), and what MinGW's ld and MSVC's link add to a DLL's
// table (its entry point, the image's and the sections' bounds, the pseudo-relocations).
const QStringList &linkerOwnNames()
{
    static const QStringList names{
        // ELF
        QStringLiteral("__bss_start"), QStringLiteral("_edata"), QStringLiteral("_end"),
        QStringLiteral("_etext"), QStringLiteral("__end__"), QStringLiteral("_init"),
        QStringLiteral("_fini"), QStringLiteral("edata"), QStringLiteral("end"),
        QStringLiteral("etext"),
        // PE
        QStringLiteral("DllMain"), QStringLiteral("DllMainCRTStartup"),
        QStringLiteral("_DllMainCRTStartup"), QStringLiteral("DllEntryPoint"),
        QStringLiteral("__ImageBase"), QStringLiteral("__image_base__"), QStringLiteral("__dll__"),
        QStringLiteral("_pei386_runtime_relocator"),
        QStringLiteral("__RUNTIME_PSEUDO_RELOC_LIST__"),
        QStringLiteral("__RUNTIME_PSEUDO_RELOC_LIST_END__"), QStringLiteral("__data_start__"),
        QStringLiteral("__data_end__"), QStringLiteral("__bss_start__"),
        QStringLiteral("__bss_end__"), QStringLiteral("__CTOR_LIST__"),
        QStringLiteral("__DTOR_LIST__"), QStringLiteral("__tls_used"),
        QStringLiteral("_tls_used")};
    return names;
}

} // namespace

// Lists what the library file exports, takes away what belongs there, and warns of the rest. It
// works from the file at path and not from the loaded module, so it needs no block.
void checkExports(const QString &path, ModuleReport *report)
{
    // A module may export thousands: the message names a few.
    const int namesShown = 20;
    QStringList names;
    QString why;
    // An export table that cannot be read is a warning with its reason, and not taken for an empty
    // table, which would pass.
    if (!LibraryFile::exportedNames(path, &names, &why))
        return report->judge(QStringLiteral("exports"), CheckResult::Warn,
                             QStringLiteral("its exports cannot be read: ") + why);
    // Removing a name that is not in the list does nothing, so a missing entry point is not told
    // by this check.
    names.removeOne(QStringLiteral("qt_plugin_instance"));
    names.removeOne(QStringLiteral("qt_plugin_query_metadata"));
    const QStringList &own = linkerOwnNames();
    // Names are compared whole and with their case: "_end" is dropped, but "_end2" stays and is
    // told.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&own](const QString &n) { return own.contains(n); }),
                names.end());
    QString problem;
    if (!names.isEmpty()) {
        // The symbols' names are appended after arg() has run, so a percent sign in one of them is
        // not taken for a place to fill in.
        problem = QStringLiteral("exports %1 besides Qt's two entry points: ")
                      .arg(names.size() == 1 ? QStringLiteral("1 symbol")
                                             : QStringLiteral("%1 symbols").arg(names.size()))
            + names.mid(0, namesShown).join(QStringLiteral(", "));
        // With 23 names left, 20 are written out and " and 3 more" follows; with exactly 20,
        // nothing is added.
        if (names.size() > namesShown)
            problem += QStringLiteral(" and %1 more").arg(names.size() - namesShown);
        // The file's suffix chooses the advice: a ".dll", in either case of letters, gets the
        // export marking of Windows, and other files get the visibility options of the linkers for
        // ELF.
        problem += QStringLiteral("; the editor looks up qt_plugin_instance and "
                                  "qt_plugin_query_metadata alone. ")
            + (path.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive)
                   ? QStringLiteral("Mark nothing else __declspec(dllexport) (Q_DECL_EXPORT): "
                                    "a DLL that marks nothing exports everything")
                   : QStringLiteral("Build with hidden visibility (-fvisibility=hidden), or "
                                    "link with the kit's export list: fbd_add_block_plugin and "
                                    "the qmake feature do, by hand "
                                    "-Wl,--version-script=<kit>/lib/cmake/FbdBlock/blockplugin.map"));
    }
    report->judge(QStringLiteral("exports"), CheckResult::Warn, problem);
}

} // namespace Checks
