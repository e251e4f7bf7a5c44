#ifndef MODULEINSPECTOR_H
#define MODULEINSPECTOR_H

#include <QtCore/qlist.h>
#include <QtCore/qsize.h>
#include <QtCore/qstringlist.h>
#include <QtCore/qvector.h>
#include <QtGui/qimage.h>

class CBlock;
class QPluginLoader;

struct PortInfo
{
    QString name;
    int dataType = 0;
};

inline bool operator==(const PortInfo &a, const PortInfo &b)
{
    return a.name == b.name && a.dataType == b.dataType;
}

// What the editor sees of a block, copied out so that it outlives the module.
struct BlockInfo
{
    QString typeName;
    QString showName;
    QString propertyShowName; // "_ShowName"
    QVector<PortInfo> inputs;
    QVector<PortInfo> outputs;
    QString iconPath;
    bool iconResolves = false;
    QList<QSize> iconSizes;
    QImage iconImage; // at its largest size; null when the icon has none

    static BlockInfo of(CBlock *block);
};

struct CreateCheck
{
    int count = 0; // 0: no --create check was made
    double microsecondsPerBlock = 0;
};

struct ModuleReport
{
    QString path;
    bool accepted = false;
    QString error;
    bool hasMetaData = false;
    QString iid;
    QString className;
    bool debug = false;
    QString qtVersion;
    BlockInfo block;
    bool translationWanted = false; // --locale given
    QString translation;            // the file found for it, if any
    CreateCheck create;
};

struct InspectOptions
{
    QString locale;            // look for <base name>_<locale>.qm beside the module
    QStringList translationDirs; // further places to look
    int createCount = 0;
};

// Loads block modules the way the editor does, one at a time: metadata first, the
// module accepted by its interface identifier, then its root block.  Every module is
// unloaded again before the next one, and every block it made is deleted first.
class ModuleInspector
{
public:
    explicit ModuleInspector(const InspectOptions &options) : m_options(options) {}

    // A file gives one report; a folder one per file in it, libraries tried and every
    // other file reported as skipped.
    QVector<ModuleReport> inspectPath(const QString &path) const;
    ModuleReport inspectFile(const QString &path) const;

private:
    void inspectRoot(QPluginLoader *loader, ModuleReport *report) const;
    QString findTranslation(const QString &modulePath) const;

    InspectOptions m_options;
};

#endif // MODULEINSPECTOR_H
