#include "cli/orchestration.h"

#include "cli/outputs.h"
#include "cli/runlimits.h"
#include "cli/terminationsignals.h"
#include "cli/verdict.h"
#include "discovery/modulefiles.h"
#include "gui/guilibrary.h"
#include "process/workerprocess.h"
#include "report/jsonreport.h"
#include "report/runsummary.h"
#include "report/textreport.h"
#include "runchecks/runwidechecks.h"
#include "supervisor/sandboxpolicy.h"
#include "supervisor/workerenvironment.h"
#include "supervisor/workerpool.h"
#include "supervisor/workersession.h"
#include "worker/workermain.h"

#include <QtCore/qcoreapplication.h>
#include <QtCore/qelapsedtimer.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qset.h>
#include <QtCore/qtextstream.h>

#include <algorithm>
#include <memory>

namespace {

// Where the modules are inspected: one worker through them in order, several sharing
// them out (each taking the next module none has taken), or with --in-process this
// process, as a worker would, without the worker's descriptors to hold on to.
class Inspectors
{
public:
    // `modules`: `files` as discovery resolved them.
    Inspectors(const RunOptions &options, const QStringList &files, const QVector<Paths::Resolved> &modules,
               const Confinement::Available &confinement,
               RunLimits *limits)
        : m_files(files)
    {
        if (options.inProcess) {
            m_inProcess.reset(GuiLibrary::parts()->inProcess(options.inspect));
            return;
        }
        WorkerSession::Settings settings;
        settings.workerArguments = options.workerArguments + limits->workerArguments();
        settings.timeoutSeconds = options.timeoutSeconds;
        settings.sandbox = options.sandbox;
        // The modules as the workers are told of them, each file alone, not its folder.
        if (options.sandbox)
            settings.binds = std::make_shared<const SandboxPolicy::Binds>(
                SandboxPolicy::bindsFor(modules, options.inspect));
        settings.commonReadable = SandboxPolicy::commonReadable(options.inspect);
        settings.inspect = options.inspect;
        settings.tmpBytes = options.tmpBytes;
        settings.program = QCoreApplication::applicationFilePath();
        settings.confinement = confinement;
        settings.environment = WorkerEnvironment::ofThisProcess(options.passedEnvironment);
        settings.lastModule = files.value(files.size() - 1);
        const int workers = RunLimits::workersFor(options.jobs, int(files.size()), limits->descriptors);
        if (workers < std::min(options.jobs, int(files.size())))
            QTextStream(stderr) << "fbd-inspect: " << workers << (workers == 1 ? " worker" : " workers")
                                << ", not " << std::min(options.jobs, int(files.size()))
                                << ": the run may open " << limits->descriptors << " descriptors\n";
        // A session holds one worker at a time.
        WorkerProcess::reserveSlots(std::max(workers, 1));
        if (workers < 1)
            return;
        if (workers > 1)
            m_pool.reset(new WorkerPool(settings, workers, files));
        // Without a thread of its own, the one worker is this thread's.
        if (m_pool && m_pool->workers() == 0)
            m_pool.reset();
        if (!m_pool)
            m_session = firstSession(settings);
    }

    // The report of files[i], i = 0, 1, ... in order; the worker is told of the one after.
    ModuleReport inspect(int i)
    {
        if (m_pool)
            return m_pool->take(i);
        if (m_session)
            return m_session->inspect(m_files.at(i), [&] { return m_files.value(i + 1); });
        return m_inProcess->inspect(m_files.at(i));
    }

    // Ends every worker; whether all of them ran in the sandbox.
    bool finish()
    {
        const bool sandboxed = m_pool ? m_pool->finish() : m_session && m_session->sandboxed();
        m_session.reset();
        m_pool.reset();
        return sandboxed;
    }

private:
    // The one worker, greeted before any module is handed out: whether the namespaces
    // can start is found out once, and no module of the run goes with less sandbox than
    // the run began with.  A pool finds it out from its workers' greetings.
    static std::unique_ptr<WorkerSession> firstSession(const WorkerSession::Settings &given)
    {
        WorkerSession::Settings settings = given;
        std::unique_ptr<WorkerSession> first(new WorkerSession(settings));
        QByteArray said;
        if (!first->sandboxed() || first->greeted(&said)
            || !SandboxPolicy::namespacesFailed(said, settings.confinement))
            return first;
        settings.sandbox = false;
        // Its worker is gone before the next one starts: a session holds one at a time.
        first.reset();
        first.reset(new WorkerSession(settings));
        return first;
    }

    const QStringList m_files;
    std::unique_ptr<WorkerSession> m_session;
    std::unique_ptr<WorkerPool> m_pool;
    std::unique_ptr<InProcessInspector> m_inProcess;
};

// The baseline's modules that none of the run's is, each said once, and whether the run
// fails for them.
QStringList tellUnmatched(const Baseline &baseline, bool allowed)
{
    const QStringList types = baseline.unmatched();
    QTextStream err(stderr);
    for (const QString &type : types)
        err << "fbd-inspect: " << (allowed ? "allowed" : "failed") << " the check baseline: "
            << escapedText(Baseline::unmatchedMessage(type)) << '\n';
    return types;
}

// The run's failure of the check baseline, for the JUnit report: a suite of its own,
// named for the baseline's file, a case for each type gone.
ModuleReport unmatchedReport(const Baseline &baseline, const QStringList &types, bool allowed)
{
    ModuleReport report;
    report.path = baseline.file();
    report.status = allowed ? ModuleStatus::Accepted : ModuleStatus::Rejected;
    for (const QString &type : types)
        report.addCheck(QStringLiteral("baseline"), allowed ? CheckResult::Pass : CheckResult::Fail,
                        (allowed ? QStringLiteral("allowed by --allow baseline: ") : QString())
                            + Baseline::unmatchedMessage(type));
    return report;
}

// The modules of the --beside folders that the run inspects before the named paths':
// every one but those a named module replaces when it is installed (a file of its name).
QVector<Item> besideItems(const RunOptions &options, const QVector<Item> &named)
{
    QSet<QString> replaced;
    for (const Item &item : named) {
        replaced.insert(QFileInfo(item.path).fileName());
        replaced.insert(item.file);
    }
    QVector<Item> beside;
    const QVector<Item> found = discoverModules(options.beside, false);
    for (const Item &item : found) {
        if (!item.decidedWithoutLoading && !replaced.contains(QFileInfo(item.path).fileName())
            && !replaced.contains(item.file))
            beside.append(item);
    }
    return beside;
}

// After the modules: the JSON document's end or the text's summary line, the files, the
// exit status.
int endRun(const RunOptions &options, JsonReport *json, const QVector<ModuleReport> &reports,
           const RunCounts &counts, bool sandboxed, const Confinement::Available &confinement, bool allGood,
           const Baseline &baseline, const QDateTime &started, const RunLimits &limits)
{
    const bool unmatchedAllowed = options.allowed.contains(QLatin1String("baseline"));
    const QStringList unmatched = tellUnmatched(baseline, unmatchedAllowed);
    if (!unmatched.isEmpty() && !unmatchedAllowed)
        allGood = false;
    if (SandboxPolicy::failsStrictRun(options.strict, options.sandbox, options.inProcess, sandboxed,
                                      confinement))
        allGood = false;
    if (options.json) {
        RunInfo run;
        run.namespaces = sandboxed;
        run.limits.memoryBytes = limits.memoryBytes;
        run.limits.cpuSeconds = limits.cpuSeconds;
        run.limits.tasks = sandboxed ? limits.tasks : 0;
        run.limits.descriptors = limits.descriptors;
        run.landlock = confinement.landlock;
        run.seccomp = confinement.seccomp;
        run.baselineGiven = baseline.given();
        run.baselineUnmatched = unmatched;
        run.version = QCoreApplication::applicationVersion();
        run.counts = counts;
        if (!Outputs::writeOut(json->end(run)))
            return SomeRejected;
    } else if (!Outputs::writeOut(summaryLine(counts).toUtf8())) {
        return SomeRejected;
    }
    if (!Outputs::finishOut())
        return SomeRejected;
    if (!options.junitFile.isEmpty()) {
        QVector<ModuleReport> junit = reports;
        if (!unmatched.isEmpty())
            junit.append(unmatchedReport(baseline, unmatched, unmatchedAllowed));
        if (!Outputs::writeJunit(options.junitFile, junit, options.strict, started))
            allGood = false;
    }
    if (!options.renderFile.isEmpty()
        && !Outputs::writeDrawing(options.renderFile, reports, options.scale))
        allGood = false;
    return allGood ? AllAccepted : SomeRejected;
}

// The limits that stand for the run's modules, with the run's descriptors raised to
// what it may have; nothing of the kind in one process.
RunLimits runLimits(const RunOptions &options)
{
    RunLimits limits;
    limits.descriptors = RunLimits::raiseDescriptorLimit();
    if (options.inProcess)
        return limits;
#ifdef FBD_SANITIZER_SHADOW
    // The sanitizers' shadow memory takes more address space than any limit allows.
    const qint64 memory = 0;
#else
    const qint64 memory = options.memoryBytes;
#endif
    const bool sandboxed = options.sandbox && SandboxPolicy::supported();
    RunLimits stands = RunLimits::of(memory, options.timeoutSeconds, sandboxed ? SandboxPolicy::taskLimit : 0);
    stands.descriptors = limits.descriptors;
    return stands;
}

} // namespace

int orchestrateRun(const RunOptions &options)
{
#ifdef Q_OS_WIN
    // A Windows worker inherits this environment as it is.
    qputenv(workerHandshakeVariable, "1");
#endif
    const QDateTime started = QDateTime::currentDateTime();
    installTerminationHandlers();
    RunLimits limits = runLimits(options);
    Outputs::useBinaryStandardOutput();
    QVector<bool> namedFolders;
    const QVector<Item> items = discoverModules(options.paths, options.recursive, &namedFolders);
    const QVector<Item> beside = besideItems(options, items);
    QStringList files; // to inspect, in order: the modules beside first
    QVector<Paths::Resolved> modules;
    for (const Item &item : beside) {
        files.append(item.file);
        modules.append(item.module);
    }
    for (const Item &item : items) {
        if (!item.decidedWithoutLoading) {
            files.append(item.file);
            modules.append(item.module);
        }
    }
    const Confinement::Available confinement = SandboxPolicy::confinement(options.sandbox, options.inProcess);
    Inspectors inspectors(options, files, modules, confinement, &limits);
    RunWideChecks runWideChecks;
    PathVerdicts verdicts(namedFolders, options.strict);
    // Each module's report is written out as it comes, in text or JSON; the reports
    // themselves are kept only where the end of the run needs them.
    JsonReport json;
    const bool keepReports = !options.junitFile.isEmpty() || !options.renderFile.isEmpty();
    QVector<ModuleReport> reports;
    Baseline baseline = options.baseline; // which of its modules the run has met
    RunCounts counts;
    int inspected = 0;
    // The modules beside take their type identifiers first; their reports are not the run's.
    for (const Item &item : beside) {
        ModuleReport report = inspectors.inspect(inspected++);
        report.path = item.path;
        runWideChecks.check(&report);
    }
    for (const Item &item : items) {
        ModuleReport report;
        report.path = item.path;
        report.status = item.status;
        report.error = item.error;
        if (!item.decidedWithoutLoading) {
            report = inspectors.inspect(inspected++);
            report.path = item.path;
            options.editor.check(&report);
            baseline.check(&report);
            runWideChecks.check(&report);
            settleModule(&report, options.strict, options.allowed);
        }
        verdicts.add(item, report);
        counts.add(report);
        if (!Outputs::writeOut(options.json ? json.module(report) : textReport(report).toUtf8()))
            return SomeRejected; // standard output is lost: nothing more to say to anyone
        if (keepReports) {
            if (options.renderFile.isEmpty())
                report.block.iconImage = IconPixels();
            // JUnit names its suite by the path as the user gave it.
            report.path = item.given;
            reports.append(report);
        }
    }
    const bool sandboxed = inspectors.finish();
    return endRun(options, &json, reports, counts, sandboxed, confinement, verdicts.allGood(), baseline,
                  started, limits);
}
