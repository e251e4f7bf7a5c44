#include "forkcost.h"

#include "pairedratio.h"

#include <QtCore/qcoreapplication.h>
#include <QtCore/qprocess.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#ifdef __linux__
#  include "confinement/confinement.h"
#  include "worker/modulechild.h"

#  include <QtCore/qfileinfo.h>
#  include <QtCore/qtemporarydir.h>
#  include <QtGui/qguiapplication.h>

#  include <cerrno>
#  include <fcntl.h>
#  include <link.h>
#  include <sys/prctl.h>
#  include <sys/resource.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

#ifdef __linux__
// Qt's platform start-up may speak of the session it runs in: nothing to show here.
void quietHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

// Callback for dl_iterate_phdr; `data` is the QStringList to fill. Names that are no absolute
// path, such as the main program's empty one, are passed over. A folder is appended once per
// library in it, so it can occur repeatedly.
int addLoaded(dl_phdr_info *info, size_t, void *data)
{
    if (info->dlpi_name && info->dlpi_name[0] == '/')
        static_cast<QStringList *>(data)->append(
            QFileInfo(QFile::decodeName(info->dlpi_name)).absolutePath());
    // Anything but 0 would end the walk at this library.
    return 0;
}

// What a module's process may read and write, as the run names it to a worker: the
// system's folders as the sandbox binds them (process/bubblewrap.cpp), this program's,
// its libraries' and Qt's plug-in folders; its private folder.  The module's folder is
// the module's own (moduleReadable).
Confinement::Paths confinementPaths(const QString &scratch)
{
    Confinement::Paths paths;
    paths.readable = QStringList{QStringLiteral("/usr"), QStringLiteral("/bin"),
                                 QStringLiteral("/sbin"), QStringLiteral("/lib"),
                                 QStringLiteral("/lib32"), QStringLiteral("/lib64"),
                                 QStringLiteral("/libx32"), QStringLiteral("/etc/ld.so.cache"),
                                 QStringLiteral("/etc/fonts"),
                                 QStringLiteral("/var/cache/fontconfig"),
                                 QCoreApplication::applicationDirPath()};
    dl_iterate_phdr(addLoaded, &paths.readable);
    paths.readable << QCoreApplication::libraryPaths();
    paths.writable << scratch;
    return paths;
}

struct Round
{
    double micros = 0;
    double exitMicros = 0;  // from the child's last word to its reaping: its exit

    long childFaults = 0;   // the child's minor page faults, from its start to its end
    long ownFaults = 0;     // the template's in the same time: its pages now shared
};

struct Template
{
    // What the worker finds once for every module's process.
    std::unique_ptr<ModuleChild::Shared> shared;
    QStringList moduleReadable;
};

// One module's process, without the module: forked, made ready when `setUp`, ended with
// _exit and reaped, as the worker reaps it.  False where any of it failed.
bool forkRound(Template &t, bool setUp, Round *round)
{
    rusage before{}, after{}, child{};
    // The child says when it is about to exit, as a module's process reports before it
    // ends: what follows is its exit.
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0)
        return false;
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(said[0]);
        if (setUp) {
            QString error = ModuleChild::prepare(*t.shared);
            if (error.isEmpty())
                error = ModuleChild::confine(*t.shared, t.moduleReadable);
            if (!error.isEmpty()) {
                const QByteArray said = "fbd-bench: " + error.toLocal8Bit() + '\n';
                if (::write(2, said.constData(), size_t(said.size())) < 0)
                    _exit(3);
                _exit(1);
            }
        }
        if (::write(said[1], "x", 1) != 1)
            _exit(4);
        _exit(0);
    }
    ::close(said[1]);
    char word = 0;
    const bool heard = pid > 0 && ::read(said[0], &word, 1) == 1;
    const auto exiting = Clock::now();
    ::close(said[0]);
    if (pid < 0)
        return false;
    int status = 0;
    pid_t reaped = 0;
    do
        reaped = wait4(pid, &status, 0, &child);
    while (reaped < 0 && errno == EINTR);
    const auto reapedAt = Clock::now();
    round->micros = std::chrono::duration<double, std::micro>(reapedAt - start).count();
    round->exitMicros = std::chrono::duration<double, std::micro>(reapedAt - exiting).count();
    getrusage(RUSAGE_SELF, &after);
    round->childFaults = child.ru_minflt;
    round->ownFaults = after.ru_minflt - before.ru_minflt;
    return heard && reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string micros(const RatioInterval &interval)
{
    char text[100];
    if (interval.hasInterval)
        std::snprintf(text, sizeof text, "%.0f µs [%.0f, %.0f]", interval.median, interval.lower,
                      interval.upper);
    else
        std::snprintf(text, sizeof text, "%.0f µs, no interval", interval.median);
    return text;
}

// The value at `share` of the sorted values, by the nearest rank.
double quantile(std::vector<double> values, double share)
{
    // Without this, size() - 1 below would wrap round for an empty vector.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // With five values, a share of 0.9 gives ceil(4.5) - 1 = 4, the last, and 0.1 gives ceil(0.5)
    // - 1 = 0, the first. The bounds keep a share of 0, or rounding, inside the vector.
    const size_t rank = size_t(std::max(0.0, std::ceil(share * double(values.size())) - 1));
    return values[std::min(rank, values.size() - 1)];
}
#endif

} // namespace

int forkCostMain(int argc, char *argv[])
{
#ifdef __linux__
    if (argc != 4)
        return 2;
    const int pairs = std::max(1, std::atoi(argv[2]));
    std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
    // As fbd-inspect makes its worker's application (main.cpp).
    qputenv("QT_QPA_PLATFORM", "minimal");
    const QtMessageHandler previous = qInstallMessageHandler(quietHandler);
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(previous);
    ModuleChild::warmUp();
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    // fbd-inspect's defaults: --memory-limit 4G, the CPU time of --timeout 30.  The task
    // limit is the sandbox's alone, where /proc holds the namespace's few tasks.
    ModuleChild::Limits limits;
    limits.memoryBytes = qint64(4) << 30;
    limits.cpuSeconds = 30;
    // The confinement the worker forks behind.
    const Confinement::Available confinement = Confinement::available();
    Template t;
    t.shared.reset(new ModuleChild::Shared(limits, confinementPaths(scratch.path()), confinement));
    t.moduleReadable << QFileInfo(QStringLiteral(FBD_MODULE_PATH)).absolutePath();
    prctl(PR_SET_DUMPABLE, 0);
    QString error = Confinement::forbidNewPrivileges();
    if (error.isEmpty() && confinement.seccomp)
        error = Confinement::applySeccomp(true);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "fbd-bench: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("confinement %d %d\n", confinement.landlock, int(confinement.seccomp));
    // Once each, unmeasured: the first fork of a process copies what later ones share.
    Round bare, setUp;
    if (!forkRound(t, false, &bare) || !forkRound(t, true, &setUp))
        return 1;
    std::bernoulli_distribution bareFirst(0.5);
    for (int i = 0; i < pairs; ++i) {
        const bool done = bareFirst(random)
            ? forkRound(t, false, &bare) && forkRound(t, true, &setUp)
            : forkRound(t, true, &setUp) && forkRound(t, false, &bare);
        if (!done)
            return 1;
        std::printf("%.3f %.3f %ld %ld %ld %ld %.3f %.3f\n", bare.micros, setUp.micros,
                    bare.childFaults, setUp.childFaults, bare.ownFaults, setUp.ownFaults,
                    bare.exitMicros, setUp.exitMicros);
    }
    std::fflush(stdout);
    return 0;
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return 2;
#endif
}

#ifdef __linux__
namespace {

// What the sets of pairs measured, each set in a process of its own.
struct ForkSets
{
    RatioSets bare, setUp, setUpAlone, exitBare, exitSetUp;
    std::vector<double> bareRounds, setUpRounds;
    std::vector<double> faults[4];   // child bare, child set up, template bare, template set up
    int landlock = 0, seccomp = 0;

    // One set of `pairs`; false, with what the process said last, where it failed.
    bool add(const QString &program, int pairs, std::uint64_t seed, std::string *why);
    std::vector<std::string> lines() const;
};

bool ForkSets::add(const QString &program, int pairs, std::uint64_t seed, std::string *why)
{
    QProcess process;
    const auto start = Clock::now();
    process.start(program, {QStringLiteral("--fork-cost"), QString::number(pairs),
                            QString::number(seed)});
    const bool finished = process.waitForFinished(600000);
    std::vector<double> bareSet, setUpSet, aloneSet, exitBareSet, exitSetUpSet;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[0] == "confinement") {
            landlock = fields[1].toInt();
            seccomp = fields[2].toInt();
        } else if (fields.size() == 8) {
            exitBareSet.push_back(fields[6].toDouble());
            exitSetUpSet.push_back(fields[7].toDouble());
            bareSet.push_back(fields[0].toDouble());
            setUpSet.push_back(fields[1].toDouble());
            aloneSet.push_back(setUpSet.back() - bareSet.back());
            for (int i = 0; i < 4; ++i)
                faults[i].push_back(fields[2 + i].toDouble());
        }
    }
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || int(bareSet.size()) != pairs) {
        *why = process.readAllStandardError().trimmed().split('\n').last().toStdString();
        return false;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bare.add(bareSet, seconds);
    setUp.add(setUpSet, 0);
    setUpAlone.add(aloneSet, 0);
    exitBare.add(exitBareSet, 0);
    exitSetUp.add(exitSetUpSet, 0);
    bareRounds.insert(bareRounds.end(), bareSet.begin(), bareSet.end());
    setUpRounds.insert(setUpRounds.end(), setUpSet.begin(), setUpSet.end());
    return true;
}

std::vector<std::string> ForkSets::lines() const
{
    char text[300];
    std::vector<std::string> said;
    std::snprintf(text, sizeof text,
                  "fork per module: the template a QGuiApplication on the minimal platform, %s; "
                  "%d pair%s in %d set%s (%.0f s)",
                  seccomp ? "behind the seccomp filter" : "no seccomp filter", bare.pairs(),
                  bare.pairs() == 1 ? "" : "s", bare.sets(), bare.sets() == 1 ? "" : "s",
                  bare.seconds());
    said.push_back(text);
    const struct
    {
        const char *what;
        const RatioSets &sets;
        const std::vector<double> &rounds;
        const std::vector<double> &childFaults, &ownFaults;
    } kinds[] = {{"bare (fork, _exit, wait)", bare, bareRounds, faults[0], faults[2]},
                 {"with the set-up", setUp, setUpRounds, faults[1], faults[3]}};
    for (const auto &kind : kinds) {
        std::snprintf(text, sizeof text,
                      "fork per module, %s: %s; rounds 10–90 %%: %.0f–%.0f µs; minor page "
                      "faults: %.0f in the child, %.0f in the template",
                      kind.what, micros(kind.sets.estimate()).c_str(), quantile(kind.rounds, 0.1),
                      quantile(kind.rounds, 0.9), medianWithInterval(kind.childFaults).median,
                      medianWithInterval(kind.ownFaults).median);
        said.push_back(text);
    }
    std::snprintf(text, sizeof text,
                  "fork per module, the set-up alone (4 GiB, 30 s, Landlock ABI %d; paired "
                  "differences): %s",
                  landlock, micros(setUpAlone.estimate()).c_str());
    said.push_back(text);
    std::snprintf(text, sizeof text,
                  "fork per module, the child's exit (from its last word to its reaping): bare "
                  "%s, with the set-up %s",
                  micros(exitBare.estimate()).c_str(), micros(exitSetUp.estimate()).c_str());
    said.push_back(text);
    return said;
}

} // namespace
#endif

std::vector<std::string> measureForkCost(const QString &program, int sets, int pairs,
                                         std::uint64_t seed)
{
#ifdef __linux__
    std::mt19937_64 random(seed);
    ForkSets measured;
    for (int s = 0; s < sets; ++s) {
        std::string why;
        if (!measured.add(program, pairs, random(), &why))
            return {"fork per module: unavailable (" + why + ")"};
    }
    return measured.lines();
#else
    Q_UNUSED(program);
    Q_UNUSED(sets);
    Q_UNUSED(pairs);
    Q_UNUSED(seed);
    return {"fork per module: unavailable (Linux only)"};
#endif
}
