#ifndef CHECKS_H
#define CHECKS_H

#include "modulereport.h"

#include <QtCore/qstringlist.h>

class CBlock;
class QTranslator;

// The named checks of what the editor relies on.  Each adds pass, warn or fail to the
// report, in the order the README lists them.
namespace Checks {

// The names of the checks whose findings are warnings, the ones --allow may name.
QStringList warningNames();

// The block as the editor reads it: class, type identifier, "_ShowName", ports, icon.
void readRootBlock(CBlock *root, ModuleReport *report);

// Creates `count` blocks through the root block's meta-object, as the editor creates
// further blocks, in batches, and compares each with the root block.
void checkCreation(CBlock *root, int count, ModuleReport *report);

// The icon files under ":/icon/", taken before the module is attached.
QStringList registeredIcons();
// After the module is unloaded: its icon must have gone with it.
void checkUnloaded(const QStringList &iconsBefore, ModuleReport *report);

void checkBuild(ModuleReport *report);

// After the module is unloaded: nothing it started is left (threads, processes), and
// nothing of the inspecting process was replaced; `found` says what was, if anything.
void checkLeftBehind(const QString &found, ModuleReport *report);

// With --locale: the module's translation was found, and translates the display name in
// the context "QObject".  `translator` holds it, installed, when it was found.
// `lookedFor` says which files were looked for, and where, when none was found.
void checkTranslation(CBlock *root, QTranslator *translator, const QString &lookedFor,
                      ModuleReport *report);

} // namespace Checks

#endif // CHECKS_H
