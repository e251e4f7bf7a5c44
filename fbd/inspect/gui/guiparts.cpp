#include "gui/guiparts.h"

#include "inspection/checks.h"
#include "inspection/moduleloader.h"
#include "inspection/processsnapshot.h"
#include "process/workerplatform.h"
#include "report/blockrenderer.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qelapsedtimer.h>
#include <QtGui/qguiapplication.h>
#include <QtGui/qimagewriter.h>

namespace {

// Qt's platform start-up speaks of the session it runs in (no XDG_RUNTIME_DIR, say);
// nothing of that concerns the user of a checking tool.
QtMessageHandler previousHandler = nullptr;
void quietHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

QCoreApplication *makeApplication(int &argc, char **argv, bool worker)
{
    // The tool never opens a window; it must run where there is no display.  A worker
    // draws nothing but icons, which the lighter platform serves as well, and never
    // takes a desktop's platform from the caller (process/workerplatform.h).
    // Windows' offscreen platform finds no fonts to draw with: there the run draws on
    // the windows platform, whatever QT_QPA_PLATFORM says; it opens no window either.
    // Nor does the run that draws or loads modules itself: a desktop's platform ends it
    // as its application starts wherever its display cannot be reached, unheard under
    // quietHandler; it takes the offscreen one unless the caller names minimal or offscreen.
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
#ifdef Q_OS_WIN
    if (!worker)
        qputenv("QT_QPA_PLATFORM", "windows");
#else
    if (!worker && workerPlatform(named) != named)
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    if (worker)
        qputenv("QT_QPA_PLATFORM", workerPlatform(named));
    previousHandler = qInstallMessageHandler(quietHandler);
    QCoreApplication *const app = new QGuiApplication(argc, argv);
    qInstallMessageHandler(previousHandler);
    return app;
}

// As a worker would, without the worker's descriptors to hold on to.
class InProcess : public InProcessInspector
{
public:
    explicit InProcess(const InspectOptions &options) : m_loader(options) { m_snapshot.capture(); }

    ModuleReport inspect(const QString &path) override
    {
        // What one module left is held against it alone: the next is measured from there.
        QElapsedTimer timer;
        timer.start();
        ModuleReport report = m_loader.inspect(path);
        report.milliseconds = timer.elapsed();
        const QString left = m_snapshot.leftBehind();
        Checks::checkLeftBehind(left, &report);
        if (!left.isEmpty())
            m_snapshot.capture();
        return report;
    }

private:
    ModuleLoader m_loader;
    ProcessSnapshot m_snapshot;
};

InProcessInspector *inProcess(const InspectOptions &options)
{
    return new InProcess(options);
}

Drawing drawBlocks(const QVector<BlockInfo> &blocks, int scale, QByteArray *png, QString *why,
                   QStringList *shortened)
{
    const QImage image = renderBlocks(blocks, scale, why, shortened);
    if (image.isNull())
        return Drawing::NotDrawn;
    QBuffer buffer(png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    if (writer.write(image))
        return Drawing::Drawn;
    *why = writer.errorString();
    return Drawing::NotEncoded;
}

const GuiParts parts{FBD_VERSION, makeApplication, workerMain, inProcess, drawBlocks};

} // namespace

extern "C" Q_DECL_EXPORT const GuiParts *fbdInspectGuiParts()
{
    return &parts;
}
