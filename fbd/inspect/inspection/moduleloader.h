#ifndef MODULELOADER_H
#define MODULELOADER_H

#include "inspection/inspectoptions.h"
#include "model/modulereport.h"

#include <functional>
#include <memory>
#include <vector>

class CBlock;
class OpenedFile;
class QPluginLoader;
class QTranslator;

// Loads one block module the way the editor does, in this process: metadata first, the
// module accepted by its interface identifier, then its root block, read and put through
// the checks; then every block it made is deleted and the module unloaded.
class ModuleLoader
{
public:
    // Told of each stage before it starts.
    using StageListener = std::function<void(Stage)>;

    // Installs the translation files of `options`, before any block exists.
    explicit ModuleLoader(const InspectOptions &options, StageListener listener = {});
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader &) = delete;
    ModuleLoader &operator=(const ModuleLoader &) = delete;

    // `path` is a file that may be a library (discoverModules has told the rest apart).
    // An exception that escapes the module ends the inspection with the stage and cause
    // filled in; the process may then be unsound (a loader lock held, a module half torn
    // down), which a worker answers by ending itself.
    // `opened`, if not -1, is the file opened already (before a confinement that would not let
    // it be opened by another name), which this takes over.
    ModuleReport inspect(const QString &path, int opened = -1) const;

private:
    void enter(Stage stage, Stage *current) const;
    // The stages, one after the other, until one rejects the module.
    void run(const QString &path, int opened, ModuleReport *report, Stage *stage, QPluginLoader *loader,
             QTranslator *translator) const;
    // The metadata stage: false when the file is no block module.  `opened`: where the
    // file opened for the inspection is read by.
    // The metadata stage, read through `file`: false when the module goes no further, the
    // report rejected where another file than the one opened was read.
    static bool metadataOf(const QString &path, const OpenedFile &file, ModuleReport *report,
                           QPluginLoader *loader);
    // The attach stage: false, the report rejected, when the module cannot be loaded or
    // what was loaded is not what was opened.
    static bool attach(const QString &path, const OpenedFile &file, ModuleReport *report,
                       QPluginLoader *loader);
    static bool readMetadata(const QString &path, const QString &opened, ModuleReport *report,
                             QPluginLoader *loader);
    // The root block stage: the module's root object as a block, or null (the module
    // unloaded) when it gives none.
    static CBlock *rootBlock(ModuleReport *report, QPluginLoader *loader);

    InspectOptions m_options;
    StageListener m_listener;
    std::vector<std::unique_ptr<QTranslator>> m_translators;
};

// "threw std::runtime_error: what" for the exception being handled.
QString currentExceptionCause();

#endif // MODULELOADER_H
