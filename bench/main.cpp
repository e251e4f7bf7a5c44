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
//           root object, delete, unload, each copy in turn in this process;
//   run     `fbd-inspect` on the module alone, as a user starts it, against Qt's
//           qtplugininfo on it;
//   many    the time before the first line of a run over 20,000 copies against one over
//           5,000, and the supervisor's peak resident memory per module of a --json run,
//           from the difference between the two (manymodules.h);
//   fork    what fbd-inspect's worker pays per module for the module's own process: the
//           fork of a template like the worker, the child's end and its reaping, bare and
//           with the child's set-up, in microseconds, and the page faults (forkcost.h).
// Google Benchmark first gives each benchmark's own time.  Then every ratio is measured
// in pairs, A and B alternately in random order, in sets of pairs, each set in a process
// of its own (this program again, with --pairs), the sets of all ratios taken in turns
// over the whole run: the ratio is the median of the sets' medians, with its 95 %
// interval (pairedratio.h), and a ratio takes sets until that is within ±2 % (±5 % for
// whole processes) or its time is up; its target holds where the interval lies under it.
// The single-threaded comparisons are counted in instructions as well, under callgrind
// where valgrind is installed (this program again, with --count).  --smoke runs each
// benchmark, each pair and each count once, to show that it works.  --many runs the
// start-up and memory of many modules alone.

#include "benchblocks.h"
#include "cmpleplugin.h"
#include "forkcost.h"
#include "heapcounter.h"
#include "manymodules.h"
#include "pairedratio.h"
#include "supervisor/availablecpus.h"

#include <benchmark/benchmark.h>

#include <QtCore/qcoreapplication.h>
#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qlibraryinfo.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qprocess.h>
#include <QtCore/qstandardpaths.h>
#include <QtCore/qtemporarydir.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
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

// What callgrind counts (--toggle-collect): a name of its own, out of the namespace, so
// that the option can name it.
extern "C" Q_NEVER_INLINE bool fbd_bench_counted(const std::function<bool(int)> &round, int count)
{
    return round(count);
}

namespace {

bool smoke = false;

using Blocks = std::vector<std::unique_ptr<QObject>>;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QString qicoPath()
{
    const QDir dir(QLibraryInfo::location(QLibraryInfo::PluginsPath)
                   + QStringLiteral("/imageformats"));
    const QStringList found = dir.entryList({QStringLiteral("*qico*")}, QDir::Files);
    return found.isEmpty() ? QString() : dir.filePath(found.first());
}

// What the editor does with a module at start: metadata, root object, and at the end
// a real unload.
bool loadToRoot(const QString &path, QString *error = nullptr)
{
    QPluginLoader loader(path);
    loader.setLoadHints(QLibrary::LoadHints());
    benchmark::DoNotOptimize(loader.metaData());
    QObject *root = loader.instance();
    if (!root) {
        if (error)
            *error = loader.errorString();
        return false;
    }
    benchmark::DoNotOptimize(root);
    loader.unload();
    return true;
}

void loadToRootObject(benchmark::State &state, const QString &path)
{
    for (auto _ : state) {
        QString error;
        if (!loadToRoot(path, &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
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

// `alive` blocks in existence, of which replaceOldest() replaces the oldest by a new
// one, as an editor holding a large diagram creates and deletes blocks.
class Population
{
public:
    Population(const QMetaObject *metaObject, int alive) : m_metaObject(metaObject)
    {
        m_blocks.reserve(size_t(alive));
        for (int i = 0; i < alive; ++i)
            m_blocks.emplace_back(viaStaticMetacall(metaObject));
    }
    void replaceOldest()
    {
        m_blocks[m_next].reset(viaStaticMetacall(m_metaObject));
        m_next = (m_next + 1) % m_blocks.size();
    }
    const void *data() const { return m_blocks.data(); }

private:
    const QMetaObject *m_metaObject;
    Blocks m_blocks;
    size_t m_next = 0;
};

void withBlocksAlive(benchmark::State &state, int alive)
{
    const LoadedModule module;
    Population population(module.metaObject, alive);
    for (auto _ : state)
        population.replaceOldest();
    benchmark::DoNotOptimize(population.data());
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
bool scanOnce(const QDir &dir, const QStringList &files, QString *error)
{
    for (const QString &file : files) {
        QPluginLoader loader(dir.filePath(file));
        loader.setLoadHints(QLibrary::LoadHints());
        benchmark::DoNotOptimize(loader.metaData());
        QObject *root = loader.instance();
        if (!root) {
            *error = loader.errorString();
            return false;
        }
        delete root;
        loader.unload();
    }
    return true;
}

void scanFloor(benchmark::State &state, const QString &folder)
{
    const QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (auto _ : state) {
        QString error;
        if (!scanOnce(dir, files, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
}

// One whole run of `program`, its output thrown away; false unless it exited normally
// with 0 or 1 (fbd-inspect's 1 over a folder of copies: each after the first repeats the
// type identifier; qtplugininfo's on this module's metadata, whose user data is no
// object).  Spawned directly where possible: QProcess's own thread and pipes would add
// the same time to both sides of a ratio and pull it towards 1.
bool runWhole(const QString &program, const QStringList &arguments, const QByteArray &pathFirst,
              bool asUser = false)
{
#ifdef __linux__
    const QByteArray file = QFile::encodeName(program);
    std::vector<QByteArray> encoded;
    for (const QString &argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char *> argv{const_cast<char *>(file.constData())};
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The environment as it is, but for a folder put first on PATH; `asUser`, without the
    // platform ./run.sh names for all it runs, which a user's shell does not (a worker
    // then takes Qt's minimal one).
    std::vector<QByteArray> variables;
    for (char **variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        if (asUser && entry.startsWith("QT_QPA_PLATFORM="))
            continue;
        variables.push_back(!pathFirst.isEmpty() && entry.startsWith("PATH=")
                                ? "PATH=" + pathFirst + ':' + entry.mid(5) : entry);
    }
    std::vector<char *> envp;
    for (QByteArray &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, file.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
#else
    Q_UNUSED(pathFirst);
    Q_UNUSED(asUser);
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() <= 1;
#endif
}

void runWholeBenchmark(benchmark::State &state, const QString &program,
                       const QStringList &arguments, bool asUser = false)
{
    for (auto _ : state) {
        if (!runWhole(program, arguments, QByteArray(), asUser)) {
            state.SkipWithError("the process did not finish its run");
            break;
        }
    }
}

// One thing a ratio compares.  prepare() is called before each measurement, untimed; the
// round it returns does the operation `count` times and says whether it could, and
// whatever it holds (blocks alive) goes, untimed, once it has been timed.  What the
// whole subject needs (the module loaded) lives as long as the subject.
struct Subject
{
    using Round = std::function<bool(int)>;
    std::function<Round()> prepare;
    // Operations in one measurement, the same for both sides of a ratio and in every run:
    // where the first of a measurement costs more than the others, a count of its own for
    // each side, or for each run, would move the ratio.
    int operations = 1;
    bool wholeProcess = false;
};

// Names the folder of a bwrap that cannot start, for the children that measure.
const char refusingBubblewrapVariable[] = "FBD_BENCH_REFUSING_BWRAP_DIR";

struct Folders
{
    QString inspect;   // 200 copies
    QString scan;      // 1000 copies
};

Subject::Round loadRound(const QString &path)
{
    return [path](int count) {
        for (int i = 0; i < count; ++i) {
            if (!loadToRoot(path))
                return false;
        }
        return true;
    };
}

template <typename Make>
Subject::Round createRound(Make make)
{
    return [make](int count) {
        for (int i = 0; i < count; ++i) {
            QObject *block = make();
            if (!block)
                return false;
            benchmark::DoNotOptimize(block);
            delete block;
        }
        return true;
    };
}

Subject::Round wholeRound(const QString &program, const QStringList &arguments,
                          const QByteArray &pathFirst = QByteArray(), bool asUser = false)
{
    return [=](int count) {
        for (int i = 0; i < count; ++i) {
            if (!runWhole(program, arguments, pathFirst, asUser))
                return false;
        }
        return true;
    };
}

// A subject measured in this process, loading or creating: false where `name` is none.
bool inThisProcess(const std::string &name, Subject *s)
{
    if (name == "load/cmpleplugin" || name == "load/empty" || name == "load/bareblock"
        || name == "load/qico") {
        const QString path = name == "load/cmpleplugin" ? QStringLiteral(FBD_MODULE_PATH)
            : name == "load/empty"                      ? QStringLiteral(FBD_EMPTY_PLUGIN_PATH)
            : name == "load/bareblock" ? QStringLiteral(FBD_BARE_BLOCK_PLUGIN_PATH)
                                       : qicoPath();
        if (!path.isEmpty())
            s->prepare = [path] { return loadRound(path); };
    } else if (name == "create/newInstance" || name == "create/staticMetacall") {
        s->operations = 2000;   // about 1 ms
        const auto module = std::make_shared<LoadedModule>();
        const QMetaObject *metaObject = module->metaObject;
        if (name == "create/newInstance")
            s->prepare = [module, metaObject] {
                return createRound([metaObject] { return metaObject->newInstance(); });
            };
        else
            s->prepare = [module, metaObject] {
                return createRound([metaObject] { return viaStaticMetacall(metaObject); });
            };
    } else if (name == "create/builtin") {
        s->operations = 2000;
        s->prepare = [] { return createRound([]() -> QObject * { return new cmplePlugin; }); };
    } else if (name == "scale/1e3" || name == "scale/1e5") {
        // A population of its own for each measurement: the other one alive beside it
        // would hide what the number alive costs.
        s->operations = 20000;   // about 12 ms
        const int alive = name == "scale/1e3" ? 1000 : 100000;
        const auto module = std::make_shared<LoadedModule>();
        s->prepare = [module, alive]() -> Subject::Round {
            const auto population = std::make_shared<Population>(module->metaObject, alive);
            return [population](int count) {
                for (int i = 0; i < count; ++i)
                    population->replaceOldest();
                benchmark::DoNotOptimize(population->data());
                return true;
            };
        };
    } else {
        return false;
    }
    return true;
}

// The scan of a folder alone, as fbd-inspect's discovery reads it.
Subject::Round scanFloorRound(const QString &folder)
{
    const QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    return [dir, files](int count) {
        QString error;
        for (int i = 0; i < count; ++i) {
            if (!scanOnce(dir, files, &error))
                return false;
        }
        return true;
    };
}

// A subject measured as a whole process: fbd-inspect run, or qtplugininfo.
void wholeProcess(const std::string &name, const Folders &folders, Subject *s)
{
    s->operations = 1;
    s->wholeProcess = true;
    QString program = QStringLiteral(FBD_INSPECT_PATH);
    const QStringList json{QStringLiteral("--json")};
    const QStringList oneWorker{QStringLiteral("--jobs"), QStringLiteral("1")};
    const QStringList inProcess{QStringLiteral("--in-process")};
    QStringList arguments;
    QByteArray pathFirst;
    bool asUser = false;
    if (name == "inspect/isolated")
        arguments = oneWorker + json + QStringList{folders.inspect};
    else if (name == "inspect/layers") {
        // Where the namespaces are refused, as in a container: the confinement alone.
        arguments = oneWorker + json + QStringList{folders.inspect};
        pathFirst = qgetenv(refusingBubblewrapVariable);
        if (pathFirst.isEmpty())
            return;
    }
    else if (name == "inspect/in-process")
        arguments = inProcess + json + QStringList{folders.inspect};
    else if (name == "inspect/unsandboxed")
        arguments = oneWorker + QStringList{QStringLiteral("--no-sandbox")} + json
            + QStringList{folders.inspect};
    else if (name == "scan/pool")
        arguments = json + QStringList{folders.scan};
    else if (name == "scan/in-process")
        arguments = inProcess + json + QStringList{folders.scan};
    else if (name == "run/one-module") {
        arguments = QStringList{QStringLiteral(FBD_MODULE_PATH)};
        asUser = true;
    } else if (name == "run/qtplugininfo") {
        program = QLibraryInfo::location(QLibraryInfo::BinariesPath)
            + QStringLiteral("/qtplugininfo");
        arguments = QStringList{QStringLiteral(FBD_MODULE_PATH)};
        if (!QFile::exists(program))
            return;
    } else if (name == "scan/floor") {
        const QString folder = folders.scan;
        s->prepare = [folder] { return scanFloorRound(folder); };
        return;
    } else {
        return;
    }
    s->prepare = [=] { return wholeRound(program, arguments, pathFirst, asUser); };
}

// The subject called `name`, or one without prepare() where there is no such subject
// here (no ICO plug-in, no qtplugininfo).
Subject subject(const std::string &name, const Folders &folders)
{
    Subject s;
    s.operations = 10;   // about 2 ms
    if (!inThisProcess(name, &s))
        wholeProcess(name, folders, &s);
    return s;
}

// One measurement: the time per operation, or -1 where the operation failed.
double timeRound(const Subject &subject, int count)
{
    const Subject::Round round = subject.prepare();
    const auto start = Clock::now();
    const bool done = round(count);
    const double took = secondsSince(start);
    return done ? took / count : -1;
}

struct RatioLine
{
    std::string label;
    const char *a;
    const char *b;
    double target = 0;   // what the ratio is to stay under; 0 for none
    bool orAt = false;   // or at
};

// The pool's target on `cpus` CPUs, at or under: a module's process of its own costs more
// than its load, so that 0.5 takes 8 workers; 0.9 with fewer; none on one CPU, where the
// pool is one worker and the isolated run's target holds.
double poolTarget(int cpus)
{
    return cpus >= 8 ? 0.5 : cpus >= 2 ? 0.9 : 0;
}

// Within its time, a ratio is settled once its interval is this narrow; whole processes
// vary more from run to run, and take longer.
PairSettings settingsFor(const std::string &a, bool wholeProcess)
{
    PairSettings settings;
    if (smoke) {
        settings.minSets = settings.maxSets = settings.pairsPerSet = 1;
        settings.budgetSeconds = 0;
    } else if (wholeProcess) {
        settings.tolerance = 0.05;
        settings.budgetSeconds = 50;
        settings.pairsPerSet = 3;
    } else {
        settings.tolerance = 0.02;
        settings.budgetSeconds = 25;
        // Each measurement of a scale has its population built first, untimed.
        settings.pairsPerSet = a.compare(0, 6, "scale/") == 0 ? 6 : 10;
    }
    return settings;
}

// --pairs A B OPERATIONS PAIRS SEED INSPECT-FOLDER SCAN-FOLDER, as measureSet() runs it:
// the paired ratios of one set, a line each.
int pairsMain(char *argv[])
{
    const Folders folders{QString::fromLocal8Bit(argv[5]), QString::fromLocal8Bit(argv[6])};
    const Subject a = subject(argv[0], folders), b = subject(argv[1], folders);
    const int count = std::max(1, std::atoi(argv[2]));
    if (!a.prepare || !b.prepare)
        return 2;
    // Once each, unmeasured: the first operations of a process bind the loader's and Qt's
    // symbols and fill its caches.
    if (timeRound(a, count) <= 0 || timeRound(b, count) <= 0)
        return 1;
    const std::vector<double> ratios = measurePairs([&] { return timeRound(a, count); },
                                                    [&] { return timeRound(b, count); },
                                                    std::atoi(argv[3]),
                                                    std::strtoull(argv[4], nullptr, 10));
    for (double ratio : ratios)
        std::printf("%.17g\n", ratio);
    return ratios.empty() ? 1 : 0;
}

// One ratio as it is measured: how many operations make a measurement, and the sets so
// far.
struct Ratio
{
    RatioLine line;
    PairSettings settings;
    int operations = 1;
    RatioSets sets;
    bool failed = false;
};

// One set of pairs, in a process of its own; false where it failed.
bool measureSet(Ratio &ratio, const Folders &folders, std::uint64_t seed)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = Clock::now();
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--pairs"), QString::fromStdString(ratio.line.a),
                   QString::fromStdString(ratio.line.b), QString::number(ratio.operations),
                   QString::number(ratio.settings.pairsPerSet),
                   QString::number(seed), folders.inspect, folders.scan});
    const bool finished = process.waitForFinished(600000);
    std::vector<double> ratios;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            ratios.push_back(line.toDouble());
    }
    const bool good = finished && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0 && int(ratios.size()) == ratio.settings.pairsPerSet;
    ratio.sets.add(good ? ratios : std::vector<double>(), secondsSince(start));
    return good;
}

// Every ratio, its sets taken in turns, in random order in each turn, until each is
// settled: each ratio's sets are spread over the whole run and whatever the machine did
// in it.
void measureRatios(std::vector<Ratio> &ratios, const Folders &folders, std::mt19937_64 &random)
{
    for (Ratio &ratio : ratios) {
        const Subject a = subject(ratio.line.a, folders), b = subject(ratio.line.b, folders);
        ratio.settings = settingsFor(ratio.line.a, a.wholeProcess || b.wholeProcess);
        ratio.failed = !a.prepare || !b.prepare;
        ratio.operations = smoke ? 1 : a.operations;
    }
    for (;;) {
        std::vector<Ratio *> turn;
        for (Ratio &ratio : ratios) {
            if (!ratio.failed && !ratio.sets.settled(ratio.settings))
                turn.push_back(&ratio);
        }
        if (turn.empty())
            break;
        std::shuffle(turn.begin(), turn.end(), random);
        for (Ratio *ratio : turn)
            ratio->failed = !measureSet(*ratio, folders, random());
    }
}

// The machine's load average over the last minute, or -1 where there is none: what else
// ran beside the ratios, which the whole processes', the pool's above all, cannot leave
// out.
double loadAverage()
{
#ifdef __linux__
    double load = -1;
    return getloadavg(&load, 1) == 1 ? load : -1;
#else
    return -1;
#endif
}

// --count NAME N, as callgrind runs it: the subject prepared and warmed up, then N
// operations in fbd_bench_counted.
int countMain(const std::string &name, int count)
{
    const Subject s = subject(name, Folders());
    if (!s.prepare || s.wholeProcess || count < 1)
        return 2;
    const Subject::Round round = s.prepare();
    // The first operations bind the loader's and Qt's own symbols, once per process.
    if (!round(2))
        return 1;
    return fbd_bench_counted(round, count) ? 0 : 1;
}

// The instructions per operation of each subject, from callgrind, all counted at once;
// 0 for one that could not be counted.
std::map<std::string, double> countInstructions(const std::vector<std::string> &names)
{
    std::map<std::string, double> counted;
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    QTemporaryDir dir;
    if (valgrind.isEmpty() || !dir.isValid())
        return counted;
    std::vector<std::unique_ptr<QProcess>> processes;
    std::vector<int> counts;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        // Instructions hardly vary from one operation to the next: a few are enough.
        const int count = smoke ? 1 : name.compare(0, 5, "load/") == 0 ? 20 : 2000;
        counts.push_back(count);
        processes.emplace_back(new QProcess);
        QProcess &process = *processes.back();
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(dir.filePath(QStringLiteral("%1.log").arg(i)));
        process.start(valgrind,
                      {QStringLiteral("--tool=callgrind"), QStringLiteral("--collect-atstart=no"),
                       QStringLiteral("--toggle-collect=fbd_bench_counted"),
                       QStringLiteral("--callgrind-out-file=")
                           + dir.filePath(QStringLiteral("%1.out").arg(i)),
                       QCoreApplication::applicationFilePath(), QStringLiteral("--count"),
                       QString::fromStdString(name), QString::number(count)});
    }
    for (size_t i = 0; i < names.size(); ++i) {
        QProcess &process = *processes[i];
        if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            continue;
        QFile out(dir.filePath(QStringLiteral("%1.out").arg(i)));
        if (!out.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : out.readAll().split('\n')) {
            if (line.startsWith("summary:") || line.startsWith("totals:"))
                counted[names[i]] = line.mid(line.indexOf(':') + 1).trimmed().toDouble()
                    / counts[i];
        }
    }
    return counted;
}

// Keeps every counter, by benchmark name.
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
            for (const auto &counter : run.counters)
                counters[name + ":" + counter.first] = counter.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double counter(const std::string &name) const
    {
        const auto found = counters.find(name);
        return found == counters.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> counters;
};

void printRatio(const char *label, double numerator, double denominator)
{
    if (denominator > 0 && numerator > 0)
        std::printf("ratio %s: %.3f\n", label, numerator / denominator);
    else
        std::printf("ratio %s: unavailable\n", label);
}

// Loading, creating, the heap per block, the number alive: in this process, in
// nanoseconds.
void registerInProcess()
{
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
    for (benchmark::internal::Benchmark *b : all) {
        b->Unit(benchmark::kNanosecond);
        if (smoke)
            b->Iterations(1);
    }
}

// A bwrap in `folder` that fails as one does where the kernel refuses user namespaces,
// named by refusingBubblewrapVariable.
void writeRefusingBubblewrap(const QTemporaryDir &folder)
{
    QFile bubblewrap(folder.filePath(QStringLiteral("bwrap")));
    if (bubblewrap.open(QIODevice::WriteOnly)
        && bubblewrap.write("#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\n"
                            "exit 1\n") > 0) {
        bubblewrap.close();
        bubblewrap.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        qputenv(refusingBubblewrapVariable, QFile::encodeName(folder.path()));
    }
}

// fbd-inspect run as a whole process, and qtplugininfo: in milliseconds.
void registerWholeProcesses(const Folders &folders)
{
    const QString moduleFile = QStringLiteral(FBD_MODULE_PATH);
    const QString inspect = QStringLiteral(FBD_INSPECT_PATH);
    const QStringList json{QStringLiteral("--json")};
    const QStringList oneWorker{QStringLiteral("--jobs"), QStringLiteral("1")};
    const QStringList inProcess{QStringLiteral("--in-process")};
    std::vector<benchmark::internal::Benchmark *> whole;
    const auto registerWhole = [&](const char *name, const QStringList &arguments) {
        whole.push_back(benchmark::RegisterBenchmark(name, [=](benchmark::State &s) {
            runWholeBenchmark(s, inspect, arguments);
        }));
    };
    registerWhole("inspect/isolated", oneWorker + json + QStringList{folders.inspect});
    registerWhole("inspect/in-process", inProcess + json + QStringList{folders.inspect});
    registerWhole("inspect/unsandboxed", oneWorker + QStringList{QStringLiteral("--no-sandbox")}
                                             + json + QStringList{folders.inspect});
    registerWhole("scan/pool", json + QStringList{folders.scan});
    registerWhole("scan/in-process", inProcess + json + QStringList{folders.scan});
    const QString scanPath = folders.scan;
    whole.push_back(benchmark::RegisterBenchmark("scan/floor", [=](benchmark::State &s) {
        scanFloor(s, scanPath);
    }));
    whole.push_back(benchmark::RegisterBenchmark("run/one-module", [=](benchmark::State &s) {
        runWholeBenchmark(s, inspect, QStringList{moduleFile}, true);
    }));
    const QString qtplugininfo = QLibraryInfo::location(QLibraryInfo::BinariesPath)
        + QStringLiteral("/qtplugininfo");
    if (QFile::exists(qtplugininfo)) {
        whole.push_back(benchmark::RegisterBenchmark("run/qtplugininfo", [=](benchmark::State &s) {
            runWholeBenchmark(s, qtplugininfo, QStringList{moduleFile});
        }));
    }
    for (benchmark::internal::Benchmark *b : whole)
        b->Unit(benchmark::kMillisecond)->Iterations(smoke ? 1 : 3);
}

// Each ratio: its label, the two subjects it compares, its target if it has one.  The
// first six are single-threaded, and counted in instructions too.
std::vector<RatioLine> timeRatioLines()
{
    const std::string pool = "inspect pool/in-process on " + std::to_string(availableCpus()) + " CPUs";
    return {
        {"load cmpleplugin/empty", "load/cmpleplugin", "load/empty", 1.05},
        {"load cmpleplugin/bareblock", "load/cmpleplugin", "load/bareblock", 1.03},
        {"load cmpleplugin/qico", "load/cmpleplugin", "load/qico"},
        {"create staticMetacall/builtin", "create/staticMetacall", "create/builtin", 1.03},
        {"create newInstance/builtin", "create/newInstance", "create/builtin"},
        {"scale 1e5/1e3", "scale/1e5", "scale/1e3", 1.15},
        {"inspect isolated/in-process", "inspect/isolated", "inspect/in-process", 3.0},
        {"inspect sandboxed/unsandboxed", "inspect/isolated", "inspect/unsandboxed", 1.1},
        {"inspect layers/unsandboxed", "inspect/layers", "inspect/unsandboxed", 1.1},
        {pool, "scan/pool", "scan/in-process", poolTarget(availableCpus()), true},
        {"inspect in-process/floor", "scan/in-process", "scan/floor", 1.6},
        {"run one-module/qtplugininfo", "run/one-module", "run/qtplugininfo", 4.0},
    };
}

// Every ratio of `lines`, from paired runs, with the load beside them.
void printTimedRatios(const std::vector<RatioLine> &lines, const Folders &folders,
                      std::mt19937_64 &random)
{
    // On a line of its own, past the console reporter's last colour code.
    std::fflush(stdout);
    std::printf(smoke ? "\nOne pair each (--smoke): the ratios below show only that every "
                        "benchmark ran.\n"
                      : "\nEach ratio: the median over sets of pairs, each set in a process "
                        "of its own, of each set's median of paired ratios [its 95 %% "
                        "interval] (the pairs and sets it took; \"wide\": not within ±2 %%, "
                        "±5 %% for whole processes, in its time).\n");
    std::fflush(stdout);
    std::vector<Ratio> ratios;
    for (const RatioLine &line : lines) {
        ratios.emplace_back();
        ratios.back().line = line;
    }
    const double loadBefore = loadAverage();
    const auto ratiosStart = Clock::now();
    measureRatios(ratios, folders, random);
    const double ratiosSeconds = secondsSince(ratiosStart);
    for (const Ratio &ratio : ratios) {
        if (ratio.failed || ratio.sets.sets() == 0) {
            std::printf("ratio %s: unavailable\n", ratio.line.label.c_str());
            continue;
        }
        const std::string target = ratio.line.target > 0
            ? "; " + formatTarget(ratio.sets.estimate(), ratio.line.target, ratio.line.orAt)
            : std::string();
        std::printf("ratio %s: %s%s\n", ratio.line.label.c_str(),
                    formatRatio(ratio.sets, ratio.settings.tolerance).c_str(), target.c_str());
    }
    std::printf("ratios measured in %.0f s on %d CPUs; load average %.1f before, %.1f after\n",
                ratiosSeconds, availableCpus(), loadBefore, loadAverage());
    std::fflush(stdout);
}

// What the worker's fork costs per module.
void printForkCost(std::mt19937_64 &random)
{
    const double loadBeforeForks = loadAverage();
    for (const std::string &line : measureForkCost(QCoreApplication::applicationFilePath(),
                                                   smoke ? 1 : 20, smoke ? 1 : 100, random()))
        std::printf("%s\n", line.c_str());
    std::printf("fork per module: load average %.1f before, %.1f after\n", loadBeforeForks,
                loadAverage());
    std::fflush(stdout);
}

// The ratios of `counted` in instructions: all of them counted at once.
void printInstructionRatios(const std::vector<RatioLine> &counted)
{
    std::vector<std::string> names;
    for (const RatioLine &line : counted) {
        for (const char *name : {line.a, line.b}) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    }
    const std::map<std::string, double> instructions = countInstructions(names);
    for (const RatioLine &line : counted) {
        const auto a = instructions.find(line.a), b = instructions.find(line.b);
        if (a == instructions.end() || b == instructions.end() || b->second <= 0)
            std::printf("ratio instructions %s: unavailable%s\n", line.label.c_str(),
                        instructions.empty() ? " (no valgrind)" : "");
        else
            std::printf("ratio instructions %s: %.3f (%.0f against %.0f per operation)\n",
                        line.label.c_str(), a->second / b->second, a->second, b->second);
    }
}

// A folder's start-up and the supervisor's memory, and the heap per block.
void printMemory(const CollectingReporter &reporter, std::mt19937_64 &random)
{
    for (const std::string &line : measureManyModules(QStringLiteral(FBD_INSPECT_PATH),
                                                      QStringLiteral(FBD_MODULE_PATH), smoke, random()))
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    printRatio("heap bytes cmplePlugin/bare", reporter.counter("heap/cmplePlugin:bytes_per_block"),
               reporter.counter("heap/bare:bytes_per_block"));
    printRatio("heap allocs cmplePlugin/bare",
               reporter.counter("heap/cmplePlugin:allocs_per_block"),
               reporter.counter("heap/bare:allocs_per_block"));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
        QCoreApplication app(argc, argv);
        return countMain(argv[2], std::atoi(argv[3]));
    }
    if (argc == 4 && std::strcmp(argv[1], "--fork-cost") == 0)
        return forkCostMain(argc, argv);
    // --many [--smoke]: the folder's start-up and the supervisor's memory alone.
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--many") == 0) {
        QCoreApplication app(argc, argv);
        smoke = argc == 3 && std::strcmp(argv[2], "--smoke") == 0;
        for (const std::string &line : measureManyModules(QStringLiteral(FBD_INSPECT_PATH),
                                                          QStringLiteral(FBD_MODULE_PATH), smoke,
                                                          std::random_device()()))
            std::printf("%s\n", line.c_str());
        return 0;
    }
    if (argc == 9 && std::strcmp(argv[1], "--pairs") == 0) {
        QCoreApplication app(argc, argv);
        return pairsMain(argv + 2);
    }

    std::vector<char *> args(argv, argv + argc);
    const auto smokeFlag = std::find_if(args.begin(), args.end(),
                                        [](char *a) { return std::strcmp(a, "--smoke") == 0; });
    if (smokeFlag != args.end()) {
        smoke = true;
        args.erase(smokeFlag);
    }
    int benchArgc = int(args.size());
    benchmark::Initialize(&benchArgc, args.data());

    QCoreApplication app(argc, argv);

    if (!LoadedModule().metaObject) {
        std::fprintf(stderr, "fbd-bench: cannot load %s\n", FBD_MODULE_PATH);
        return 1;
    }

    registerInProcess();
    const ModuleFolder folder(200);
    const ModuleFolder scan(1000);
    QTemporaryDir refusing;
    writeRefusingBubblewrap(refusing);
    const Folders folders{folder.path(), scan.path()};
    registerWholeProcesses(folders);

    CollectingReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                       : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::vector<RatioLine> timeRatios = timeRatioLines();
    std::mt19937_64 random{std::random_device()()};
    printTimedRatios(timeRatios, folders, random);
    // The fork's cost before the counts, which would disturb it; the single-threaded
    // comparisons in instructions after the timed runs, which they would disturb.
    printForkCost(random);
    printInstructionRatios(std::vector<RatioLine>(timeRatios.begin(), timeRatios.begin() + 6));
    // Outside the timed runs.
    printMemory(reporter, random);
    return 0;
}
