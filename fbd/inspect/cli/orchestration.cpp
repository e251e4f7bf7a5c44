#include "cli/orchestration.h"

#include "cli/terminationsignals.h"
#include "discovery/modulefiles.h"
#include "inspection/checks.h"
#include "inspection/fitness.h"
#include "inspection/moduleloader.h"
#include "inspection/runwidechecks.h"
#include "process/bubblewrap.h"
#include "report/blockrenderer.h"
#include "report/jsonreport.h"
#include "report/junitreport.h"
#include "report/textreport.h"
#include "supervisor/workerpool.h"
#include "supervisor/workersession.h"

#include <QtCore/qcoreapplication.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qtextstream.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#  include <fcntl.h>
#  include <io.h>
#endif

namespace {

// False once the reader is gone.
bool writeOut(const QByteArray &bytes)
{
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout)
            == size_t(bytes.size())
        && std::fflush(stdout) == 0;
    return written || errno != EPIPE;
}

// In this process, as a worker would, without the worker's descriptors to hold on to.
// What one module left is held against it alone: the next is measured from there.
ModuleReport inspectHere(const ModuleLoader &loader, Fitness *fitness, const QString &file)
{
    ModuleReport report = loader.inspect(file);
    const QString left = fitness->leftBehind();
    Checks::checkLeftBehind(left, &report);
    if (!left.isEmpty())
        fitness->capture();
    return report;
}

} // namespace

int orchestrateRun(const RunOptions &options)
{
    installTerminationHandlers();
#ifdef Q_OS_WIN
    // The report's bytes as they are: no "\r\n" for "\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const QVector<Item> items = discoverModules(options.paths, options.recursive);
    QVector<bool> namedFolder;
    for (const QString &path : options.paths)
        namedFolder.append(QFileInfo(path).isDir());
    QStringList files; // to inspect, in order
    for (const Item &item : items) {
        if (!item.decidedWithoutLoading)
            files.append(item.file);
    }

    // One worker goes through the modules in order; more share them out, each taking the
    // next module none has taken.
    std::unique_ptr<WorkerSession> session;
    std::unique_ptr<WorkerPool> pool;
    if (!options.inProcess) {
        WorkerSession::Settings settings;
        settings.workerArguments = options.workerArguments;
        settings.timeoutSeconds = options.timeoutSeconds;
        settings.sandbox = options.sandbox;
        settings.readable = moduleFolders(options.paths) + options.inspect.translationDirs
            + options.inspect.translationFiles + Sandbox::toolPaths();
        settings.program = QCoreApplication::applicationFilePath();
        const int workers = std::min(options.jobs, int(files.size()));
        if (workers > 1)
            pool.reset(new WorkerPool(settings, workers, files));
        else
            session.reset(new WorkerSession(settings));
    }

    std::unique_ptr<ModuleLoader> loader;
    Fitness fitness;
    if (options.inProcess) {
        loader.reset(new ModuleLoader(options.inspect));
        fitness.capture();
    }
    RunWideChecks runWideChecks;
    // Each module's report is written out as it comes, in text or JSON; the reports
    // themselves are kept only where the end of the run needs them.
    JsonReport json;
    const bool keepReports = !options.junitFile.isEmpty() || !options.renderFile.isEmpty();
    QVector<ModuleReport> reports;
    int inspected = 0;
    QVector<bool> good(options.paths.size(), true);
    QVector<bool> anyAccepted(options.paths.size(), false);
    for (int i = 0; i < items.size(); ++i) {
        const Item &item = items.at(i);
        ModuleReport report;
        report.path = item.path;
        report.status = item.status;
        report.error = item.error;
        if (!item.decidedWithoutLoading) {
            // The item is files[inspected]; the worker is told of the one after it.
            if (pool)
                report = pool->take(inspected);
            else if (session)
                report = session->inspect(item.file, files.value(inspected + 1));
            else
                report = inspectHere(*loader, &fitness, item.file);
            ++inspected;
            report.path = item.path;
            options.editor.check(&report);
            runWideChecks.check(&report);
            report.settle(options.strict, options.allowed);
        }
        // A rejection fails the path it came from: a named file always; in a named folder
        // a block module, or a file whose worker was lost, always, and any other library
        // under --strict.  Skipped files never.
        if (report.accepted())
            anyAccepted[item.named] = true;
        else if (report.status == ModuleStatus::Rejected
                 && (!namedFolder.at(item.named) || report.blockModule || options.strict))
            good[item.named] = false;
        if (!writeOut(options.json ? json.module(report) : textReport(report).toUtf8()))
            return SomeRejected; // the reader is gone: nothing more to say to anyone
        if (keepReports) {
            if (options.renderFile.isEmpty())
                report.block.iconImage = QImage();
            reports.append(report);
        }
    }
    const bool sandboxed = pool ? pool->finish() : session && session->sandboxed();
    session.reset();
    pool.reset();

    bool allGood = true;
    for (int i = 0; i < options.paths.size(); ++i)
        allGood = allGood && good.at(i) && (!namedFolder.at(i) || anyAccepted.at(i));
    // Under --strict a run that was to be sandboxed and was not fails.
    if (options.strict && options.sandbox && !options.inProcess && Sandbox::supported() && !sandboxed)
        allGood = false;

    if (options.json) {
        RunInfo run;
        if (sandboxed)
            run.sandbox = Sandbox::name();
        if (!writeOut(json.end(run)))
            return SomeRejected;
    }
    if (!options.junitFile.isEmpty()) {
        QFile file(options.junitFile);
        const QByteArray xml = junitReport(reports, options.strict);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(xml) != xml.size()) {
            QTextStream(stderr) << "fbd-inspect: cannot write " << file.fileName() << '\n';
            allGood = false;
        }
    }
    if (!options.renderFile.isEmpty()) {
        QVector<BlockInfo> blocks;
        for (const ModuleReport &r : qAsConst(reports)) {
            if (r.accepted())
                blocks.append(r.block);
        }
        const QString &file = options.renderFile;
        if (blocks.isEmpty()) {
            QTextStream(stderr) << "fbd-inspect: no accepted block to draw into " << file << '\n';
            allGood = false;
        } else {
            QString why;
            const QImage image = renderBlocks(blocks, options.scale, &why);
            if (image.isNull()) {
                QTextStream(stderr) << "fbd-inspect: cannot draw " << file << ": " << why << '\n';
                allGood = false;
            } else if (!image.save(file, "PNG")) {
                QTextStream(stderr) << "fbd-inspect: cannot write " << file << '\n';
                allGood = false;
            }
        }
    }
    return allGood ? AllAccepted : SomeRejected;
}
