#ifndef MODULEREPORT_H
#define MODULEREPORT_H

#include <QtCore/qbytearray.h>
#include <QtCore/qlist.h>
#include <QtCore/qsize.h>
#include <QtCore/qstring.h>
#include <QtCore/qstringlist.h>
#include <QtCore/qvector.h>

struct PortInfo
{
    QString name;
    int dataType = 0;
};

inline bool operator==(const PortInfo &a, const PortInfo &b)
{
    return a.name == b.name && a.dataType == b.dataType;
}

// QImage::Format_ARGB32, as gui/iconimage.h holds it to.
constexpr int iconFormatArgb32 = 5;

// A picture as the bytes of its pixels, in `format` (a QImage::Format of 32 bits a pixel),
// row after row: the report needs no QtGui, only what draws or compares pictures makes a
// QImage of it (gui/iconimage.h).  The channel carries Format_ARGB32 alone.
struct IconPixels
{
    int width = 0;
    int height = 0;
    int format = 0;
    QByteArray bits; // width * 4 bytes a row
    bool isNull() const { return width <= 0 || height <= 0; }
};

inline bool operator==(const IconPixels &a, const IconPixels &b)
{
    return a.width == b.width && a.height == b.height && a.format == b.format && a.bits == b.bits;
}

// What the editor sees of a block.  Every text is a deep copy: a module's QStringLiteral
// data lies in the module and is gone once it is unloaded.
struct BlockInfo
{
    QString className;
    QString typeName;
    QString showName;
    bool hasPropertyShowName = false; // "_ShowName" is set and holds a QString
    QString propertyShowName;
    QVector<PortInfo> inputs;
    QVector<PortInfo> outputs;
    QList<QSize> iconSizes;
    bool hasIconImage = false;
    IconPixels iconImage;      // at its largest size, at most 512 pixels; kept for drawing
    QString conventionalIcon;  // ":/icon/<type>.png"
    bool conventionalResolves = false;
    bool iconIsConventional = false; // the icon's picture is the file at that path
};

// Skipped: a check the run was not asked for (it never comes from a worker).
enum class CheckResult { Pass, Warn, Fail, Skipped };

struct Check
{
    QString name;
    CheckResult result = CheckResult::Pass;
    QString message;
    bool allowed = false; // a warning --allow names: reported, but it fails nothing

    bool fails(bool strict) const
    {
        return result == CheckResult::Fail || (strict && result == CheckResult::Warn && !allowed);
    }
};

// The steps of inspecting a module, in order.  Each one that runs module code is
// announced before it starts, so that a worker that dies is known to have died in it.
enum class Stage {
    None,
    Metadata,
    Attach,
    RootBlock,
    ReadBlock,
    Create,
    Unload
};

QString stageKey(Stage stage);    // "root-block", for JSON
QString stagePhrase(Stage stage); // "building its root block", for sentences

enum class ModuleStatus { Accepted, Rejected, Skipped };

struct CreateCheck
{
    int count = 0; // 0: no --create run was asked for
    double microsecondsPerBlock = 0;
};

struct ModuleReport
{
    QString path;
    ModuleStatus status = ModuleStatus::Rejected;
    bool blockModule = false;  // a plug-in of the block interface: failing it always counts
    QString error;             // why rejected or skipped
    // Where and how the module ended its inspection, when it did not end it normally.
    Stage stage = Stage::None;
    QString cause;
    QByteArray lastStderrLine;      // the dying worker's last line on standard error, as written
    // How long the module took: in a worker, on the module's clock (from the worker taking
    // it to its report or its loss, as its timeout counts); in-process, its inspection.
    qint64 milliseconds = 0;

    bool hasMetaData = false;
    QString iid;
    QString className;
    bool debug = false;
    QString qtVersion;         // as the metadata holds it: "5.15", "5.9.2"
    int qtVersionNumber = 0;   // the metadata's "version", QT_VERSION's form
    QString metadataFormat;    // "cbor" or "binary-json", as the file holds it

    bool hasBlock = false;
    BlockInfo block;
    bool translationWanted = false; // --locale given
    QString translation;            // the file found for it, if any
    CreateCheck create;
    QVector<Check> checks;

    bool accepted() const { return status == ModuleStatus::Accepted; }
    void reject(const QString &why)
    {
        status = ModuleStatus::Rejected;
        error = why;
    }
    void addCheck(const QString &name, CheckResult result, const QString &message = QString())
    {
        checks.append(Check{name, result, message});
    }
    // A check that passes unless `problem` says what is wrong, at `severity`.
    void judge(const QString &name, CheckResult severity, const QString &problem)
    {
        addCheck(name, problem.isEmpty() ? CheckResult::Pass : severity, problem);
    }
};

#endif // MODULEREPORT_H
