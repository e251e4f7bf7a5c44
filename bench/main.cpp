// Benchmarks of the block module, each against a floor measured in the same run:
//   load    load, read the metadata, take the root object, unload: the module against an
//           empty plug-in with the same dependencies, against a bare block module whose
//           root block has the same ports and "_ShowName" and no icon or translation,
//           and against Qt's ICO plug-in;
//   create  a block through newInstance and through the static meta-call, against a
//           direct `new` of the same class compiled in here;
//   heap    bytes and allocations per block, against a bare block with the same ports;
//   scale   time per block with 10^3, 10^4 and 10^5 blocks alive;
//   inspect one whole `fbd-inspect --json` run over a folder of 200 copies of the module,
//           each inspected in one sandboxed worker process (--jobs 1), against the same
//           run --in-process, and against the worker without the sandbox (--no-sandbox);
//           over 1000 copies, the pool of workers (the default --jobs) against
//           --in-process, and --in-process against the floor of a scan: load, metadata,
//           root object, delete, unload, each copy in turn in this process.
//   memory  the supervisor's peak resident memory per module of a --json run, from the
//           difference between 1000 and 3000 copies.
// Repetitions of all benchmarks are interleaved at random, and each ratio compares the
// fastest repetitions; the run ends with one "ratio ..." line per comparison.  --smoke
// runs each benchmark once, to show that it works.

#include "benchblocks.h"
#include "cli/availablecpus.h"
#include "cmpleplugin.h"
#include "heapcounter.h"

#include <benchmark/benchmark.h>

#include <QtCore/qcoreapplication.h>
#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qlibraryinfo.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qprocess.h>
#include <QtCore/qtemporarydir.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#  include <io.h>
#  define isatty _isatty
#  define fileno _fileno
#else
#  include <unistd.h>
#endif

#ifdef __linux__
#  include <fcntl.h>
#  include <poll.h>
#  include <spawn.h>
#  include <sys/wait.h>
extern char **environ;
#endif

namespace {

bool smoke = false;

using Blocks = std::vector<std::unique_ptr<QObject>>;

QString qicoPath()
{
    const QDir dir(QLibraryInfo::location(QLibraryInfo::PluginsPath)
                   + QStringLiteral("/imageformats"));
    const QStringList found = dir.entryList({QStringLiteral("*qico*")}, QDir::Files);
    return found.isEmpty() ? QString() : dir.filePath(found.first());
}

// What the editor does with a module at start: metadata, root object, and at the end
// a real unload.
void loadToRootObject(benchmark::State &state, const QString &path)
{
    for (auto _ : state) {
        QPluginLoader loader(path);
        loader.setLoadHints(QLibrary::LoadHints());
        benchmark::DoNotOptimize(loader.metaData());
        QObject *root = loader.instance();
        if (!root) {
            state.SkipWithError(qPrintable(loader.errorString()));
            break;
        }
        benchmark::DoNotOptimize(root);
        loader.unload();
    }
}

// The module loaded for the span of one benchmark, and really unloaded after it, so that
// the load benchmarks always find it unmapped.
class LoadedModule
{
public:
    LoadedModule() : m_loader(QStringLiteral(FBD_MODULE_PATH))
    {
        m_loader.setLoadHints(QLibrary::LoadHints());
        if (QObject *root = m_loader.instance())
            metaObject = root->metaObject();
    }
    ~LoadedModule() { m_loader.unload(); }

    const QMetaObject *metaObject = nullptr;

private:
    QPluginLoader m_loader;
};

QObject *viaStaticMetacall(const QMetaObject *metaObject)
{
    QObject *block = nullptr;
    void *args[] = {&block};
    metaObject->d.static_metacall(nullptr, QMetaObject::CreateInstance, 0, args);
    return block;
}

template <typename Make>
void createAndDelete(benchmark::State &state, Make make)
{
    for (auto _ : state) {
        QObject *block = make();
        benchmark::DoNotOptimize(block);
        delete block;
    }
}

template <typename Make>
void heapPerBlock(benchmark::State &state, Make make)
{
    const int perRound = smoke ? 10 : 1000;
    Blocks blocks;
    blocks.reserve(size_t(perRound));
    HeapTally total;
    for (auto _ : state) {
        {
            HeapCount count;
            for (int i = 0; i < perRound; ++i)
                blocks.emplace_back(make());
            total.bytes += count.tally().bytes;
            total.allocations += count.tally().allocations;
        }
        state.PauseTiming();
        blocks.clear();
        state.ResumeTiming();
    }
    const double made = double(state.iterations()) * perRound;
    state.counters["bytes_per_block"] = double(total.bytes) / made;
    state.counters["allocs_per_block"] = double(total.allocations) / made;
}

// With `alive` blocks in existence, replace the oldest by a new one, as an editor
// holding a large diagram creates and deletes blocks.
void withBlocksAlive(benchmark::State &state, int alive)
{
    const LoadedModule module;
    const QMetaObject *metaObject = module.metaObject;
    Blocks blocks;
    blocks.reserve(size_t(alive));
    for (int i = 0; i < alive; ++i)
        blocks.emplace_back(viaStaticMetacall(metaObject));
    size_t next = 0;
    for (auto _ : state) {
        blocks[next].reset(viaStaticMetacall(metaObject));
        next = (next + 1) % blocks.size();
    }
    benchmark::DoNotOptimize(blocks.data());
}

// A folder of copies of the module, as a user's folder of many modules.
class ModuleFolder
{
public:
    explicit ModuleFolder(int copies)
    {
        for (int i = 0; i < copies && m_dir.isValid(); ++i) {
            QFile::copy(QStringLiteral(FBD_MODULE_PATH),
                        m_dir.filePath(QStringLiteral("libcopy%1.so").arg(i, 4, 10, QLatin1Char('0'))));
        }
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// The floor of a scan: each module of `folder` loaded, its metadata read, its root object
// taken and deleted, the module unloaded, and nothing else.
void scanFloor(benchmark::State &state, const QString &folder)
{
    const QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (auto _ : state) {
        for (const QString &file : files) {
            QPluginLoader loader(dir.filePath(file));
            loader.setLoadHints(QLibrary::LoadHints());
            benchmark::DoNotOptimize(loader.metaData());
            QObject *root = loader.instance();
            if (!root) {
                state.SkipWithError(qPrintable(loader.errorString()));
                return;
            }
            delete root;
            loader.unload();
        }
    }
}

// The peak resident memory, in KB, of `fbd-inspect --json <folder>` itself (not of its
// workers), read from /proc after every piece of the report it writes: the peak is never
// later than its last module.  0 where that cannot be measured.
double supervisorPeakKb(const QString &folder)
{
#ifdef __linux__
    int out[2];
    if (pipe(out) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const QByteArray program = QFile::encodeName(QStringLiteral(FBD_INSPECT_PATH));
    const QByteArray path = QFile::encodeName(folder);
    char json[] = "--json";
    char *argv[] = {const_cast<char *>(program.constData()), json,
                    const_cast<char *>(path.constData()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    double peak = 0;
    if (spawned == 0) {
        const QString statusFile = QStringLiteral("/proc/%1/status").arg(pid);
        char buffer[65536];
        while (::read(out[0], buffer, sizeof buffer) > 0) {
            QFile status(statusFile);
            if (!status.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    peak = std::max(peak, line.mid(6).trimmed().split(' ').value(0).toDouble());
            }
        }
        int exitStatus = 0;
        waitpid(pid, &exitStatus, 0);
    }
    ::close(out[0]);
    return peak;
#else
    Q_UNUSED(folder);
    return 0;
#endif
}

void inspectFolder(benchmark::State &state, const QString &folder, const QStringList &mode)
{
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral(FBD_INSPECT_PATH),
                      mode + QStringList{QStringLiteral("--json"), folder});
        // Every copy after the first repeats the type identifier: exit status 1.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() > 1) {
            state.SkipWithError("fbd-inspect did not finish its run");
            break;
        }
    }
}

// Keeps every repetition's time per iteration, and every counter, by benchmark name.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            times[name].push_back(run.GetAdjustedRealTime());
            for (const auto &counter : run.counters)
                counters[name + ":" + counter.first] = counter.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The fastest repetition: on a shared machine noise only ever adds time.
    double bestTime(const std::string &name) const
    {
        const auto found = times.find(name);
        if (found == times.end() || found->second.empty())
            return 0;
        return *std::min_element(found->second.begin(), found->second.end());
    }

    double counter(const std::string &name) const
    {
        const auto found = counters.find(name);
        return found == counters.end() ? 0 : found->second;
    }

private:
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, double> counters;
};

void printRatio(const char *label, double numerator, double denominator)
{
    if (denominator > 0 && numerator > 0)
        std::printf("ratio %s: %.3f\n", label, numerator / denominator);
    else
        std::printf("ratio %s: unavailable\n", label);
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<char *> args(argv, argv + argc);
    const auto smokeFlag = std::find_if(args.begin(), args.end(),
                                        [](char *a) { return std::strcmp(a, "--smoke") == 0; });
    if (smokeFlag != args.end()) {
        smoke = true;
        args.erase(smokeFlag);
    }
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int benchArgc = int(args.size());
    benchmark::Initialize(&benchArgc, args.data());

    QCoreApplication app(argc, argv);

    if (!LoadedModule().metaObject) {
        std::fprintf(stderr, "fbd-bench: cannot load %s\n", FBD_MODULE_PATH);
        return 1;
    }

    std::vector<benchmark::internal::Benchmark *> all;
    const QString moduleFile = QStringLiteral(FBD_MODULE_PATH);
    const QString emptyFile = QStringLiteral(FBD_EMPTY_PLUGIN_PATH);
    const QString qicoFile = qicoPath();
    all.push_back(benchmark::RegisterBenchmark("load/cmpleplugin", [=](benchmark::State &s) {
        loadToRootObject(s, moduleFile);
    }));
    all.push_back(benchmark::RegisterBenchmark("load/empty", [=](benchmark::State &s) {
        loadToRootObject(s, emptyFile);
    }));
    const QString bareBlockFile = QStringLiteral(FBD_BARE_BLOCK_PLUGIN_PATH);
    all.push_back(benchmark::RegisterBenchmark("load/bareblock", [=](benchmark::State &s) {
        loadToRootObject(s, bareBlockFile);
    }));
    if (!qicoFile.isEmpty()) {
        all.push_back(benchmark::RegisterBenchmark("load/qico", [=](benchmark::State &s) {
            loadToRootObject(s, qicoFile);
        }));
    }

    all.push_back(benchmark::RegisterBenchmark("create/newInstance", [](benchmark::State &s) {
        const LoadedModule module;
        createAndDelete(s, [&] { return module.metaObject->newInstance(); });
    }));
    all.push_back(benchmark::RegisterBenchmark("create/staticMetacall", [](benchmark::State &s) {
        const LoadedModule module;
        createAndDelete(s, [&] { return viaStaticMetacall(module.metaObject); });
    }));
    all.push_back(benchmark::RegisterBenchmark("create/builtin", [](benchmark::State &s) {
        createAndDelete(s, [] { return new cmplePlugin; });
    }));

    all.push_back(benchmark::RegisterBenchmark("heap/cmplePlugin", [](benchmark::State &s) {
        const LoadedModule module;
        heapPerBlock(s, [&] { return viaStaticMetacall(module.metaObject); });
    }));
    all.push_back(benchmark::RegisterBenchmark("heap/bare", [](benchmark::State &s) {
        heapPerBlock(s, [] { return new BareBlock; });
    }));

    for (const auto &scale : {std::make_pair("scale/1e3", 1000), std::make_pair("scale/1e4", 10000),
                              std::make_pair("scale/1e5", 100000)}) {
        const int alive = scale.second;
        all.push_back(benchmark::RegisterBenchmark(scale.first, [=](benchmark::State &s) {
            withBlocksAlive(s, alive);
        }));
    }

    const ModuleFolder folder(200);
    const QString folderPath = folder.path();
    const QStringList oneWorker{QStringLiteral("--jobs"), QStringLiteral("1")};
    std::vector<benchmark::internal::Benchmark *> whole;
    whole.push_back(benchmark::RegisterBenchmark("inspect/isolated", [=](benchmark::State &s) {
        inspectFolder(s, folderPath, oneWorker);
    }));
    whole.push_back(benchmark::RegisterBenchmark("inspect/in-process", [=](benchmark::State &s) {
        inspectFolder(s, folderPath, QStringList{QStringLiteral("--in-process")});
    }));
    whole.push_back(benchmark::RegisterBenchmark("inspect/unsandboxed", [=](benchmark::State &s) {
        inspectFolder(s, folderPath, oneWorker + QStringList{QStringLiteral("--no-sandbox")});
    }));
    const ModuleFolder scan(1000);
    const QString scanPath = scan.path();
    whole.push_back(benchmark::RegisterBenchmark("scan/pool", [=](benchmark::State &s) {
        inspectFolder(s, scanPath, QStringList());
    }));
    whole.push_back(benchmark::RegisterBenchmark("scan/in-process", [=](benchmark::State &s) {
        inspectFolder(s, scanPath, QStringList{QStringLiteral("--in-process")});
    }));
    whole.push_back(benchmark::RegisterBenchmark("scan/floor", [=](benchmark::State &s) {
        scanFloor(s, scanPath);
    }));
    for (benchmark::internal::Benchmark *b : whole) {
        b->Unit(benchmark::kMillisecond)->Iterations(smoke ? 1 : 3);
        if (!smoke)
            b->Repetitions(5)->ReportAggregatesOnly(false);
    }

    for (benchmark::internal::Benchmark *b : all) {
        b->Unit(benchmark::kNanosecond);
        if (smoke)
            b->Iterations(1);
        else
            b->Repetitions(5)->ReportAggregatesOnly(false);
    }

    CollectingReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                       : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // On a line of its own, past the console reporter's last colour code.
    std::fflush(stdout);
    std::printf(smoke ? "\nOne iteration each (--smoke): the ratios below show only that every "
                        "benchmark ran.\n"
                      : "\n");
    // Each ratio: its label, then the two benchmarks whose fastest times it compares.
    static const char *const timeRatios[][3] = {
        {"load cmpleplugin/empty", "load/cmpleplugin", "load/empty"},
        {"load cmpleplugin/bareblock", "load/cmpleplugin", "load/bareblock"},
        {"load cmpleplugin/qico", "load/cmpleplugin", "load/qico"},
        {"create staticMetacall/builtin", "create/staticMetacall", "create/builtin"},
        {"create newInstance/builtin", "create/newInstance", "create/builtin"},
        {"scale 1e5/1e3", "scale/1e5", "scale/1e3"},
        {"inspect isolated/in-process", "inspect/isolated", "inspect/in-process"},
        {"inspect sandboxed/unsandboxed", "inspect/isolated", "inspect/unsandboxed"},
    };
    for (const auto &ratio : timeRatios)
        printRatio(ratio[0], reporter.bestTime(ratio[1]), reporter.bestTime(ratio[2]));
    const std::string pool = "inspect pool/in-process on " + std::to_string(availableCpus()) + " CPUs";
    printRatio(pool.c_str(), reporter.bestTime("scan/pool"), reporter.bestTime("scan/in-process"));
    printRatio("inspect in-process/floor", reporter.bestTime("scan/in-process"),
               reporter.bestTime("scan/floor"));

    // Memory, outside the timed runs.
    const ModuleFolder many(3000);
    const double fewer = supervisorPeakKb(scanPath), more = supervisorPeakKb(many.path());
    if (fewer > 0 && more > 0)
        std::printf("memory inspect supervisor per module (--json): %.2f KB (%.0f KB at 1000 "
                    "copies, %.0f KB at 3000)\n", (more - fewer) / 2000, fewer, more);
    else
        std::printf("memory inspect supervisor per module (--json): unavailable\n");
    printRatio("heap bytes cmplePlugin/bare", reporter.counter("heap/cmplePlugin:bytes_per_block"),
               reporter.counter("heap/bare:bytes_per_block"));
    printRatio("heap allocs cmplePlugin/bare",
               reporter.counter("heap/cmplePlugin:allocs_per_block"),
               reporter.counter("heap/bare:allocs_per_block"));
    return 0;
}
