/*
 * Loads block modules one by one and records what each gives. inspectPath() sends files to
 * inspectFile(), which turns down what is missing, empty or without fitting metadata before it
 * loads anything; then inspectRoot() asks for the root block, BlockInfo::of() reads it and
 * checkCreation(), if a count is set, compares further blocks with that reading. Each step fills
 * the same ModuleReport, and a rejection leaves accepted false with the reason in error. The order
 * matters: translator in, module loaded, root inspected, module unloaded.
 */
#include "moduleinspector.h"

#include <cblock.h>

#include <QtCore/qdir.h>
#include <QtCore/qelapsedtimer.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qlibrary.h>
#include <QtCore/qcoreapplication.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qset.h>
#include <QtCore/qtranslator.h>
#include <QtCore/qvariant.h>

#include <memory>
#include <vector>

namespace {

const char showNameProperty[] = "_ShowName";

// The order of the ports is kept, and checkCreation() compares these lists element by element, so
// the same ports in another order count as different.
QVector<PortInfo> portInfos(const QVector<CPort> &ports)
{
    QVector<PortInfo> infos;
    infos.reserve(ports.size());
    for (const CPort &port : ports)
        infos.append(PortInfo{port.name(), int(port.dataType())});
    return infos;
}

// One byte each for the last two parts: 0x050F02 gives 5, 15 and 2, so "5.15.2".
QString qtVersionString(int version)
{
    return QStringLiteral("%1.%2.%3")
        .arg(version >> 16).arg((version >> 8) & 0xff).arg(version & 0xff);
}

// Bytes from 0x80 up pass, so UTF-8 text counts as text; a zero or a control byte other than a
// line break or tab does not. An empty head would pass too, but inspectFile() turns empty files
// away earlier.
bool looksLikeText(const QByteArray &head)
{
    for (char c : head) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0 || (u < 0x20 && c != '\n' && c != '\r' && c != '\t'))
            return false;
    }
    return true;
}

bool hasLibraryMagic(const QByteArray &head)
{
    // The first literal is split because a hex escape takes in every hex digit after it, and the E
    // of ELF is one.
    return head.startsWith("\x7f" "ELF") || head.startsWith("MZ")
        || head.startsWith("\xcf\xfa\xed\xfe") || head.startsWith("\xce\xfa\xed\xfe")
        || head.startsWith("\xca\xfe\xba\xbe");
}

// Why a file, of which `head` are the first bytes, in which Qt found no plug-in metadata,
// is not a block module.
QString whyNoMetaData(const QByteArray &head, const QString &loaderError)
{
    if (!hasLibraryMagic(head)) {
        return looksLikeText(head)
            ? QStringLiteral("a text file, not a library")
            : QStringLiteral("not a library: no ELF, PE or Mach-O header");
    }
    // Qt's reason tells a damaged binary ("... is an invalid ELF object (...)") from one
    // that merely carries no plug-in metadata.
    if (loaderError.contains(QLatin1String("invalid"), Qt::CaseInsensitive))
        return QStringLiteral("a damaged or truncated library: %1").arg(loaderError);
    return QStringLiteral("a shared library, but not a Qt plug-in: it carries no plug-in metadata");
}

// Creates `count` blocks through the root block's meta-object, as the editor creates
// further blocks, and checks each is a distinct, complete block of the root's type.
QString checkCreation(CBlock *root, const BlockInfo &rootInfo, int count, CreateCheck *result)
{
    const QMetaObject *metaObject = root->metaObject();
    std::vector<std::unique_ptr<QObject>> blocks;
    blocks.reserve(size_t(count));

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        QObject *object = metaObject->newInstance();
        // newInstance() finds only constructors marked Q_INVOKABLE; for a class without a fitting
        // one it returns null.
        if (!object)
            return QStringLiteral("the meta-object of %1 creates no block")
                .arg(QString::fromUtf8(metaObject->className()));
        blocks.emplace_back(object);
    }
    // Taken before the comparisons, so the figure covers creation alone.
    const qint64 elapsed = timer.nsecsElapsed();

    QSet<QObject *> seen;
    seen.insert(root);
    for (const auto &object : blocks) {
        auto *block = qobject_cast<CBlock *>(object.get());
        if (!block)
            return QStringLiteral("a created object is not a block");
        if (seen.contains(block))
            return QStringLiteral("the meta-object handed out the same block twice");
        seen.insert(block);
        if (block->typeName() != rootInfo.typeName)
            return QStringLiteral("a created block has type %1, not %2")
                .arg(block->typeName(), rootInfo.typeName);
        if (portInfos(block->inPorts()) != rootInfo.inputs
            || portInfos(block->outPorts()) != rootInfo.outputs)
            return QStringLiteral("a created block has other ports than the root block");
        // A property that is not there gives an invalid QVariant, which the type test turns away
        // even where the root's text is empty.
        const QVariant showName = block->property(showNameProperty);
        if (showName.userType() != QMetaType::QString || showName.toString() != rootInfo.propertyShowName)
            return QStringLiteral("a created block has no matching \"_ShowName\"");
    }
    // Set only once all blocks have passed, so a failed check leaves the count at 0.
    result->count = count;
    // For 500 blocks in 2,500,000 ns: 2500 microseconds, so 5 per block.
    result->microsecondsPerBlock = count ? elapsed / 1000.0 / count : 0;
    return QString();
}

} // namespace

BlockInfo BlockInfo::of(CBlock *block)
{
    BlockInfo info;
    info.typeName = block->typeName();
    info.showName = block->showName();
    info.propertyShowName = block->property(showNameProperty).toString();
    info.inputs = portInfos(block->inPorts());
    info.outputs = portInfos(block->outPorts());
    // The editor finds a block's picture at ":/icon/<type>.png".
    info.iconPath = QStringLiteral(":/icon/") + info.typeName + QStringLiteral(".png");
    info.iconResolves = QFile::exists(info.iconPath);
    const QIcon icon = block->icon();
    info.iconSizes = icon.availableSizes();
    // last() must not be called on an empty list; an icon without sizes leaves iconImage null.
    if (!info.iconSizes.isEmpty())
        info.iconImage = icon.pixmap(info.iconSizes.last()).toImage();
    return info;
}

QVector<ModuleReport> ModuleInspector::inspectPath(const QString &path) const
{
    const QFileInfo info(path);
    // A path that does not exist goes this way too, and inspectFile() reports it.
    if (!info.isDir())
        return {inspectFile(path)};

    QVector<ModuleReport> reports;
    // Sorted by name, so that runs over the same folder report in the same order; subfolders are
    // not entered.
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot,
                                                           QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Decided by the file's name alone; a library under some other kind of name is skipped
        // unopened.
        if (QLibrary::isLibrary(entry.fileName())) {
            reports.append(inspectFile(entry.filePath()));
        } else {
            ModuleReport skipped;
            skipped.path = entry.absoluteFilePath();
            skipped.error = QStringLiteral("skipped: not a library by its name");
            reports.append(skipped);
        }
    }
    if (reports.isEmpty()) {
        ModuleReport empty;
        empty.path = info.absoluteFilePath();
        empty.error = QStringLiteral("a folder without files");
        reports.append(empty);
    }
    return reports;
}

ModuleReport ModuleInspector::inspectFile(const QString &path) const
{
    ModuleReport report;
    const QFileInfo info(path);
    report.path = info.absoluteFilePath();
    if (!info.exists()) {
        report.error = QStringLiteral("no such file or directory");
        return report;
    }
    QByteArray head;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            report.error = QStringLiteral("cannot be read: %1").arg(file.errorString());
            return report;
        }
        if (file.size() == 0) {
            report.error = QStringLiteral("empty file, not a library");
            return report;
        }
        // Only whyNoMetaData() uses this, to look for a library header and to tell text from other
        // files.
        head = file.read(512);
    }

    QPluginLoader loader(report.path);
    // A real unload, so nothing of one module is left when the next one is inspected.
    loader.setLoadHints(QLibrary::LoadHints());

    // Read before load(), so a library of another interface is turned away without its
    // initialisers being run.
    const QJsonObject metaData = loader.metaData();
    if (metaData.isEmpty()) {
        report.error = whyNoMetaData(head, loader.errorString());
        return report;
    }
    report.hasMetaData = true;
    report.iid = metaData.value(QLatin1String("IID")).toString();
    report.className = metaData.value(QLatin1String("className")).toString();
    report.debug = metaData.value(QLatin1String("debug")).toBool();
    report.qtVersion = qtVersionString(metaData.value(QLatin1String("version")).toInt());
    if (report.iid != QLatin1String(qobject_interface_iid<CBlock *>())) {
        report.error = QStringLiteral("a Qt plug-in of interface \"%1\", not \"%2\"")
            .arg(report.iid, QLatin1String(qobject_interface_iid<CBlock *>()));
        return report;
    }

    // The module's own translation goes in before any of its blocks exists, and out
    // again before the module is unloaded.
    QTranslator translator;
    if (!m_options.locale.isEmpty()) {
        report.translationWanted = true;
        report.translation = findTranslation(report.path);
        if (!report.translation.isEmpty() && translator.load(report.translation))
            QCoreApplication::installTranslator(&translator);
    }

    if (loader.load()) {
        // Has to come before unload(), after which the root block no longer exists. The loader's
        // destructor would not unload the module by itself.
        inspectRoot(&loader, &report);
        // Deletes the root block, then unmaps the module.
        loader.unload();
    } else {
        report.error = QStringLiteral("cannot be loaded: %1").arg(loader.errorString());
    }
    // Reached whether or not the module loaded; with no translator installed the call only returns
    // false.
    QCoreApplication::removeTranslator(&translator);
    return report;
}

void ModuleInspector::inspectRoot(QPluginLoader *loader, ModuleReport *report) const
{
    // instance() creates the root object on first use and the loader keeps it, so it must not be
    // deleted here.
    QObject *root = loader->instance();
    if (!root) {
        report->error = QStringLiteral("the plug-in gives no root object");
        return;
    }
    auto *block = qobject_cast<CBlock *>(root);
    if (!block) {
        report->error = QStringLiteral("its root object, of class %1, is not a block")
            .arg(QString::fromUtf8(root->metaObject()->className()));
        return;
    }
    // Set first and withdrawn below if the creation check fails; the block's details stay in the
    // report then.
    report->accepted = true;
    report->block = BlockInfo::of(block);

    if (m_options.createCount > 0) {
        const QString failure = checkCreation(block, report->block, m_options.createCount,
                                              &report->create);
        if (!failure.isEmpty()) {
            report->accepted = false;
            report->error = QStringLiteral("block creation check failed: %1").arg(failure);
        }
    }
}

// With locale "de", /m/libadd.so leads to add_de.qm, looked for in /m first and then in the
// further folders in their order; the first file found wins. On Windows the "lib" would stay.
QString ModuleInspector::findTranslation(const QString &modulePath) const
{
    const QFileInfo module(modulePath);
    // Only the last suffix goes: "libadd.1.so" gives "libadd.1".
    QString base = module.completeBaseName();
#ifndef Q_OS_WIN
    if (base.startsWith(QLatin1String("lib")))
        base.remove(0, 3);
#endif
    const QString fileName = base + QLatin1Char('_') + m_options.locale + QStringLiteral(".qm");
    QStringList dirs{module.absolutePath()};
    dirs += m_options.translationDirs;
    for (const QString &dir : qAsConst(dirs)) {
        const QString candidate = QDir(dir).filePath(fileName);
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return QString();
}
