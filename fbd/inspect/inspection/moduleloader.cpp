#include "inspection/moduleloader.h"

#include "discovery/libraryfile.h"
#include "discovery/paths.h"
#include "discovery/translations.h"
#include "inspection/checks.h"
#include "inspection/openedfile.h"

#include <cblock.h>

#include <QtCore/qcoreapplication.h>
#include <QtCore/qjsonobject.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qtranslator.h>
#include <QtGui/qpixmapcache.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#if defined(__GNUC__)
#  include <cxxabi.h>
#endif

namespace {

QString changedText()
{
    return QStringLiteral("the file was replaced while it was inspected");
}

// Whether the metadata Qt's loader read by the file's name is that of the file opened:
// a name that led to another file and back meanwhile leaves the same file opened, named
// and mapped.
bool sameNames(const OpenedFile &file, const ModuleReport &report)
{
    const LibraryFile::PluginNames names = LibraryFile::pluginNames(file.readPath());
    return names.iid == report.iid && names.className == report.className;
}

// Blocks created when no --create count is given: two tell a constructor that hands out
// one object twice.
const int defaultCreateCount = 2;

// Qt 5.13 and later write only major and minor into the metadata, earlier releases the
// patch level too: show what the module's metadata holds.
QString qtVersionText(int version)
{
    const int major = version >> 16, minor = (version >> 8) & 0xff, patch = version & 0xff;
    QString text = QString::number(major) + QLatin1Char('.') + QString::number(minor);
    if (version < 0x050d00)
        text += QLatin1Char('.') + QString::number(patch);
    return text;
}

QString typeText(const std::type_info &type)
{
#if defined(__GNUC__)
    int status = 0;
    char *name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && name) {
        const QString text = QString::fromUtf8(name);
        std::free(name);
        return text;
    }
#endif
    return QString::fromUtf8(type.name());
}

// Takes every installed translation out for as long as it lives, and then puts back the
// ones it took, in the order they were installed.
class Untranslated
{
public:
    Untranslated(const std::vector<std::unique_ptr<QTranslator>> &files, QTranslator *own)
    {
        for (const auto &file : files)
            take(file.get());
        take(own);
    }
    ~Untranslated()
    {
        for (QTranslator *translator : m_taken)
            QCoreApplication::installTranslator(translator);
    }
    Untranslated(const Untranslated &) = delete;
    Untranslated &operator=(const Untranslated &) = delete;

private:
    void take(QTranslator *translator)
    {
        if (QCoreApplication::removeTranslator(translator))
            m_taken.push_back(translator);
    }

    std::vector<QTranslator *> m_taken;
};

} // namespace

QString currentExceptionCause()
{
    try {
        throw;
    } catch (const std::exception &e) {
        // Copied at once: the text and the type's name may lie in the module.
        return QStringLiteral("threw ") + typeText(typeid(e)) + QStringLiteral(": ")
            + QString::fromUtf8(e.what());
    } catch (...) {
#if defined(__GNUC__)
        if (const std::type_info *type = abi::__cxa_current_exception_type())
            return QStringLiteral("threw an exception of type ") + typeText(*type);
#endif
        return QStringLiteral("threw an exception that is not a std::exception");
    }
}

ModuleLoader::ModuleLoader(const InspectOptions &options, StageListener listener)
    : m_options(options), m_listener(std::move(listener))
{
    for (const QString &file : qAsConst(m_options.translationFiles)) {
        m_translators.emplace_back(new QTranslator);
        if (m_translators.back()->load(file))
            QCoreApplication::installTranslator(m_translators.back().get());
    }
}

ModuleLoader::~ModuleLoader()
{
    for (const auto &translator : m_translators)
        QCoreApplication::removeTranslator(translator.get());
}

void ModuleLoader::enter(Stage stage, Stage *current) const
{
    *current = stage;
    if (m_listener)
        m_listener(stage);
}

ModuleReport ModuleLoader::inspect(const QString &path, int opened) const
{
    ModuleReport report;
    report.path = Paths::resolvedOrAbsolute(path);

    QPluginLoader loader;
    QTranslator translator;
    Stage stage = Stage::None;
    bool threw = false;
    try {
        run(report.path, opened, &report, &stage, &loader, &translator);
    } catch (...) {
        report.stage = stage;
        report.cause = currentExceptionCause();
        report.reject(report.cause + QStringLiteral(" while ") + stagePhrase(stage));
        threw = true;
    }
    // The exception object is gone by now; its code may lie in the module.
    if (threw && loader.isLoaded()) {
        try {
            enter(Stage::Unload, &stage);
            loader.unload();
        } catch (...) {
        }
    }
    QCoreApplication::removeTranslator(&translator);
    // The module's icon left its pixmaps in Qt's cache, which nothing here uses: as empty
    // as it was found, so that a long run does not grow by them.
    QPixmapCache::clear();
    return report;
}

void ModuleLoader::run(const QString &path, int opened, ModuleReport *report, Stage *stage,
                       QPluginLoader *loader, QTranslator *translator) const
{
    enter(Stage::Metadata, stage);
    const OpenedFile file(path, opened);
    if (!metadataOf(path, file, report, loader))
        return;
    // The module's own translation goes in before any of its blocks exists.
    QString lookedFor;
    if (!m_options.locale.isEmpty()) {
        report->translationWanted = true;
        report->translation = Translations::find(path, m_options.locale, m_options.translationDirs,
                                              &lookedFor);
        if (!report->translation.isEmpty() && translator->load(report->translation))
            QCoreApplication::installTranslator(translator);
    }
    const QStringList iconsBefore = Checks::registeredIcons();

    enter(Stage::Attach, stage);
    if (!attach(path, file, report, loader))
        return;

    enter(Stage::RootBlock, stage);
    ShowNameWatch watch;
    CBlock *block = rootBlock(report, loader);
    if (!block)
        return;

    enter(Stage::ReadBlock, stage);
    Checks::readRootBlock(block, watch, report);
    if (report->translationWanted || !m_translators.empty()) {
        // The source text is what the block says with no translation installed.
        QString source;
        {
            const Untranslated untranslated(m_translators, translator);
            source = block->showName();
        }
        Checks::checkTranslation(source, translator, lookedFor, report);
    }

    enter(Stage::Create, stage);
    Checks::checkCreation(block, std::max(m_options.createCount, defaultCreateCount), report);
    report->create.count = m_options.createCount;

    enter(Stage::Unload, stage);
    // Deletes the root block, then unmaps the module.
    loader->unload();
    Checks::checkUnloaded(iconsBefore, report);
    Checks::checkBuild(report);
    Checks::checkExports(file.readPath(), report);
    report->status = ModuleStatus::Accepted;
}

bool ModuleLoader::metadataOf(const QString &path, const OpenedFile &file, ModuleReport *report,
                              QPluginLoader *loader)
{
    // Whatever failed, a file replaced meanwhile is told as that.
    const bool read = readMetadata(path, file.readPath(), report, loader);
    const bool named = file.stillNamed();
    if (read && named)
        return true;
    // Metadata of another file than the one opened; or none found by the name in a sound
    // file that holds some: another file was read.
    const bool another = report->hasMetaData
        ? !named || !sameNames(file, *report)
        : file.replacedAtFailure()
            || (LibraryFile::damage(file.readPath()).isEmpty()
                && !LibraryFile::pluginNames(file.readPath()).iid.isEmpty());
    if (another)
        report->reject(changedText());
    return false;
}

bool ModuleLoader::attach(const QString &path, const OpenedFile &file, ModuleReport *report,
                          QPluginLoader *loader)
{
    if (!loader->load()) {
        // A file cut short may still show its metadata: its own headers tell.
        const QString damage = LibraryFile::damage(file.readPath());
        // The name refused to this process: it led to another file than the one opened.
        const bool refused = loader->errorString().contains(
            path + QStringLiteral(": cannot open shared object file: ")
            + QString::fromLocal8Bit(strerror(EACCES)));
        report->reject(file.replacedAtFailure() || refused ? changedText()
                       : damage.isEmpty() ? QStringLiteral("cannot be loaded: ") + loader->errorString()
                                          : QStringLiteral("a damaged or truncated library: ") + damage);
        return false;
    }
    // What was mapped is what was opened, or the module is no longer the one whose
    // metadata was read.
    if (!file.mapped() || !sameNames(file, *report)) {
        loader->unload();
        report->reject(changedText());
        return false;
    }
    return true;
}

bool ModuleLoader::readMetadata(const QString &path, const QString &opened, ModuleReport *report,
                                QPluginLoader *loader)
{
    loader->setFileName(path);
    // A real unload, so nothing of one module is left when the next one is inspected.
    loader->setLoadHints(QLibrary::LoadHints());
    const QJsonObject metaData = loader->metaData();
    if (metaData.isEmpty()) {
        const QString damage = LibraryFile::damage(opened);
        report->reject(damage.isEmpty()
            ? QStringLiteral("a shared library, but not a Qt plug-in: it carries no plug-in metadata")
            : QStringLiteral("a damaged or truncated library: ") + damage);
        return false;
    }
    report->hasMetaData = true;
    report->iid = metaData.value(QLatin1String("IID")).toString();
    report->className = metaData.value(QLatin1String("className")).toString();
    report->debug = metaData.value(QLatin1String("debug")).toBool();
    report->qtVersionNumber = metaData.value(QLatin1String("version")).toInt();
    report->qtVersion = qtVersionText(report->qtVersionNumber);
    switch (LibraryFile::metadataFormat(opened)) {
    case LibraryFile::MetadataFormat::Cbor: report->metadataFormat = QStringLiteral("cbor"); break;
    case LibraryFile::MetadataFormat::BinaryJson: report->metadataFormat = QStringLiteral("binary-json"); break;
    case LibraryFile::MetadataFormat::Unknown: break;
    }
    const QString blockIid = QLatin1String(qobject_interface_iid<CBlock *>());
    if (report->iid != blockIid) {
        report->reject(QStringLiteral("a Qt plug-in of interface \"") + report->iid
                       + QStringLiteral("\", not \"") + blockIid
                       + QStringLiteral("\"; a block module's class declares "
                                        "Q_PLUGIN_METADATA(IID CBlock_iid), the identifier of "
                                        "<cblock.h>, never a text of its own"));
        return false;
    }
    report->blockModule = true;
    return true;
}

CBlock *ModuleLoader::rootBlock(ModuleReport *report, QPluginLoader *loader)
{
    QObject *root = loader->instance();
    if (!root) {
        report->reject(QStringLiteral("the plug-in gives no root object"));
        loader->unload();
        return nullptr;
    }
    auto *block = qobject_cast<CBlock *>(root);
    if (!block) {
        // A block class without Q_INTERFACES(CBlock) is a CBlock all the same, but its
        // cast by the interface identifier, the editor's, fails.
        const QString hint = root->inherits("CBlock")
            ? QStringLiteral(": it derives from CBlock but does not declare Q_INTERFACES(CBlock),"
                             " which the editor's cast by the interface identifier needs")
            : QString();
        report->reject(QStringLiteral("its root object, of class ")
                       + QString::fromUtf8(root->metaObject()->className())
                       + QStringLiteral(", is not a block") + hint);
        loader->unload();
    }
    return block;
}
