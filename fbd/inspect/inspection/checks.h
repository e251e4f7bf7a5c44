#ifndef CHECKS_H
#define CHECKS_H

#include "model/modulereport.h"

#include <QtCore/qhash.h>
#include <QtCore/qobject.h>
#include <QtCore/qstringlist.h>

class CBlock;
class QTranslator;

// Sees "_ShowName" being set on blocks while they are built, through the dynamic-property
// event every QObject sends itself, and notes how many ports each block had by then.  An
// event filter on the application: nothing of the block's own interface is needed.
class ShowNameWatch : public QObject
{
public:
    ShowNameWatch();
    ~ShowNameWatch() override;

    // The ports `block` had when "_ShowName" was first set on it; -1 when it never was.
    int portsAtFirstSet(const QObject *block) const { return m_ports.value(block, -1); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QHash<const QObject *, int> m_ports;
};

// The named checks of what the editor relies on.  Each adds pass, warn or fail to the
// report, in the order docs/inspect.md lists them.
namespace Checks {

// The names of the checks whose findings are warnings, the ones --allow may name.
QStringList warningNames();

// The block as the editor reads it: class, type identifier, "_ShowName", ports, icon.
// `watch` saw the root block being built.
void readRootBlock(CBlock *root, const ShowNameWatch &watch, ModuleReport *report);

// Creates `count` blocks through the root block's meta-object, as the editor creates
// further blocks, in batches, and compares each with the root block.
void checkCreation(CBlock *root, int count, ModuleReport *report);

// The icon files under ":/icon/", taken before the module is attached.
QStringList registeredIcons();
// After the module is unloaded: its icon must have gone with it.
void checkUnloaded(const QStringList &iconsBefore, ModuleReport *report);

void checkBuild(ModuleReport *report);

// The module exports nothing besides Qt's two entry points, read from its file.
void checkExports(const QString &path, ModuleReport *report);

// After the module is unloaded: nothing it started is left (threads, processes), and
// nothing of the inspecting process was replaced; `found` says what was, if anything.
void checkLeftBehind(const QString &found, ModuleReport *report);

// Called with --locale or --translation: the module's own translation (--locale) was found and
// translates the display name in the context "QObject", and what the block shows is what
// the installed translations make of it there.  `source` is the display name with no
// translation installed; `translator` holds the module's own translation, installed,
// when one was found; `lookedFor` says which files were looked for, and where, when none
// was.
void checkTranslation(const QString &source, QTranslator *translator, const QString &lookedFor,
                      ModuleReport *report);

} // namespace Checks

#endif // CHECKS_H
