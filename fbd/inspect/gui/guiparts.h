#ifndef GUIPARTS_H
#define GUIPARTS_H

#include "inspection/inspectoptions.h"
#include "model/modulereport.h"
#include "worker/workermain.h"

#include <QtCore/qbytearray.h>
#include <QtCore/qstringlist.h>
#include <QtCore/qvector.h>

class QCoreApplication;

// What needs QtGui, in a library of its own that fbd-inspect loads only where a process
// needs it (gui/guilibrary): a worker, a run with --in-process, a run that draws.  A run
// that does neither maps neither QtGui nor what QtGui links, and starts faster.  Both
// sides are of one build: the table is taken only from a library of this version.

// A run's modules inspected in its own process, one after the other, what each left
// held against it alone.
class InProcessInspector
{
public:
    virtual ~InProcessInspector() = default;
    // Its report, its time its inspection's.
    virtual ModuleReport inspect(const QString &path) = 0;
};

enum class Drawing { Drawn, NotDrawn, NotEncoded };

struct GuiParts
{
    const char *version; // the build's, FBD_VERSION
    // QtGui's application, on a platform that opens no window: the one of this process,
    // made before anything reads the arguments.
    QCoreApplication *(*makeApplication)(int &argc, char **argv, bool worker);
    // worker/workermain's workerMain.
    int (*workerMain)(const InspectOptions &options, const StageSource &stages, bool withIcons,
                      const WorkerConfinement &confinement);
    // Installs the translations of `options` first, as a worker does.
    InProcessInspector *(*inProcess)(const InspectOptions &options);
    // The blocks drawn (report/blockrenderer) into `png`: NotDrawn with the reason in
    // `why`, NotEncoded with the encoder's; the lines of what was shortened into
    // `shortened` in either case.
    Drawing (*drawBlocks)(const QVector<BlockInfo> &blocks, int scale, QByteArray *png, QString *why,
                          QStringList *shortened);
};

// The library's one entry: its table.
#define FBD_GUI_PARTS_ENTRY "fbdInspectGuiParts"
extern "C" {
typedef const GuiParts *(*GuiPartsEntry)();
}

#endif // GUIPARTS_H
