/*
 * Measures how a program's start-up time and memory grow with the number of modules in a folder.
 * Two folders of copies of one module are built first, and they live until the measuring function
 * returns. Start-up is timed to the first byte of output, in pairs of runs over the large and
 * small folder, until the ratio settles or a call yields nothing. Memory is then sampled once per
 * folder while the output is drained. A figure that can't be had becomes an "unavailable" line, so
 * the caller gets two lines either way.
 */
#include "manymodules.h"

#include "pairedratio.h"

#include <QtCore/qdir.h>
#include <QtCore/qelapsedtimer.h>
#include <QtCore/qfile.h>
#include <QtCore/qprocess.h>
#include <QtCore/qtemporarydir.h>

#include <chrono>
#include <cstdio>

#ifdef __linux__
#  include <fcntl.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char **environ;
#endif

namespace {

// The report texts below spell out 5000 and 20000, so a change here has to be made there too.
const int fewer = 5000;
const int more = 20000;
// Held against the 20000/5000 ratio: time strictly proportional to the module count would give 4.
const double startupTarget = 4.5;

QString copyName(int i)
{
    return QStringLiteral("libcopy%1.so").arg(i, 5, 10, QLatin1Char('0'));
}

#ifdef __linux__
// `program` with `arguments`, its standard output into a pipe whose reading end is
// returned in `out`, its standard error thrown away; 0 where it could not start.
pid_t spawnReading(const QString &program, const QStringList &arguments, int *out)
{
    int pipeEnds[2];
    // Close-on-exec keeps both raw ends out of the child; the duplicate made as descriptor 1 loses
    // the flag and survives.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<QByteArray> encoded{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    // These pointers reach into the byte arrays in `encoded`, which must stay alive and unchanged
    // until the spawn returns.
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's writing end is closed whether or not the spawn worked: left open, it would keep
    // the reader from ever seeing end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return 0;
    }
    *out = pipeEnds[0];
    // The caller now has to close the descriptor and reap the process.
    return pid;
}
#endif

// Seconds from the start of `fbd-inspect <folder>` to the first byte of its first line,
// the first module's; then the run is ended as a user's Ctrl+C would end it.  <= 0 where
// it failed.
double firstLineSeconds(const QString &inspect, const QString &folder)
{
    QElapsedTimer timer;
#ifdef __linux__
    int out = -1;
    timer.start();
    const pid_t pid = spawnReading(inspect, {folder}, &out);
    if (pid == 0)
        return -1;
    char byte = 0;
    // Blocks until the program writes something or closes its output; ending without output reads
    // 0 bytes and gives -1.
    const bool read = ::read(out, &byte, 1) == 1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    ::kill(pid, SIGINT);
    // Draining to end of file keeps the program from blocking on a full pipe while it shuts down,
    // which would leave waitpid stuck. The time was taken before the signal, so none of this
    // counts.
    char rest[65536];
    while (::read(out, rest, sizeof rest) > 0) {
    }
    ::close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    return read ? seconds : -1;
#else
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    timer.start();
    process.start(inspect, {folder});
    // Waits up to ten minutes; on the early return QProcess's destructor ends a process still
    // running.
    if (!process.waitForReadyRead(600000))
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    process.kill();
    process.waitForFinished();
    return seconds;
#endif
}

} // namespace

ModuleCopies::ModuleCopies(const QString &module, int copies) : m_copies(copies)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return;
    // The QTemporaryDir is local and would delete the folder when the constructor returns; from
    // here the destructor below removes it, even if copying stops halfway.
    dir.setAutoRemove(false);
    m_path = dir.path();
    const QString first = m_path + QLatin1Char('/') + copyName(0);
    if (!QFile::copy(module, first))
        return;
    m_made = 1;
#ifdef __linux__
    const QByteArray from = QFile::encodeName(first);
#endif
    for (int i = 1; i < copies; ++i) {
        const QString name = m_path + QLatin1Char('/') + copyName(i);
#ifdef __linux__
        // A hard link adds a name without duplicating the data, which keeps thousands of modules
        // cheap; where linking fails, a real copy is made.
        if (::link(from.constData(), QFile::encodeName(name).constData()) == 0) {
            ++m_made;
            continue;
        }
#endif
        if (!QFile::copy(first, name))
            return;
        ++m_made;
    }
}

ModuleCopies::~ModuleCopies()
{
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

// VmHWM is the kernel's peak resident size of this one process, its children not included. It is
// gone once the process has exited, so it is read after each chunk of output and the largest value
// kept.
double supervisorPeakKb(const QString &inspect, const QString &folder)
{
#ifdef __linux__
    int out = -1;
    const pid_t pid = spawnReading(inspect, {QStringLiteral("--json"), folder}, &out);
    if (pid == 0)
        return 0;
    double peak = 0;
    const QString statusFile = QStringLiteral("/proc/%1/status").arg(pid);
    char buffer[65536];
    while (::read(out, buffer, sizeof buffer) > 0) {
        QFile status(statusFile);
        // Going on instead of leaving keeps the pipe drained, so the program can finish.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            // "VmHWM:   5120 kB" loses its label and padding, then splits at the space to give
            // 5120.
            if (line.startsWith("VmHWM:"))
                peak = std::max(peak, line.mid(6).trimmed().split(' ').value(0).toDouble());
        }
    }
    ::close(out);
    int exitStatus = 0;
    waitpid(pid, &exitStatus, 0);
    return peak;
#else
    Q_UNUSED(inspect);
    Q_UNUSED(folder);
    return 0;
#endif
}

std::vector<std::string> measureManyModules(const QString &inspect, const QString &module,
                                            bool smoke, std::uint64_t seed)
{
    std::vector<std::string> lines;
    const ModuleCopies small(module, fewer), large(module, more);
    char line[512];
    if (!small.isValid() || !large.isValid()) {
        lines.push_back("ratio inspect first-line 20000/5000: unavailable (no folder of copies)");
        lines.push_back("memory inspect supervisor per module (--json): unavailable");
        return lines;
    }
    PairSettings settings;
    settings.tolerance = 0.05;
    settings.budgetSeconds = smoke ? 0 : 60;
    // A smoke run does exactly one set; a full one at least 6, with the upper limit raised to 30
    // just below.
    settings.minSets = settings.maxSets = smoke ? 1 : 6;
    if (!smoke)
        settings.maxSets = 30;
    RatioSets sets;
    // Index 0 is the small folder, 1 the large.
    std::vector<double> seconds[2]; // each side's, for the figures beside the ratio
    // The returned sampler refers to the folder and keeps a pointer to the vector, so both must
    // outlive it.
    const auto timed = [&](const ModuleCopies &folder, std::vector<double> *kept) -> Sample {
        return [&inspect, &folder, kept] {
            const double s = firstLineSeconds(inspect, folder.path());
            kept->push_back(s);
            return s;
        };
    };
    std::uint64_t pairSeed = seed;
    while (!sets.settled(settings)) {
        const auto start = std::chrono::steady_clock::now();
        // Each pair a set of its own: every run is a process of its own anyway.
        const std::vector<double> ratio = measurePairs(timed(large, &seconds[1]),
                                                       timed(small, &seconds[0]), 1, pairSeed++);
        sets.add(ratio, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (ratio.empty())
            break;
    }
    if (sets.sets() == 0) {
        lines.push_back("ratio inspect first-line 20000/5000: unavailable");
    } else {
        std::snprintf(line, sizeof line, "ratio inspect first-line 20000/5000: %s; %s (%.2f s "
                      "before the first line at 5000 copies, %.2f s at 20000, medians)",
                      formatRatio(sets, settings.tolerance).c_str(),
                      formatTarget(sets.estimate(), startupTarget, true).c_str(),
                      medianWithInterval(seconds[0]).median, medianWithInterval(seconds[1]).median);
        lines.push_back(line);
    }
    // Subtracting the peaks cancels the cost that doesn't depend on module count: 20000 KB and
    // 50000 KB would give 30000 / 15000 = 2.00 KB per module.
    const double peakFewer = supervisorPeakKb(inspect, small.path());
    const double peakMore = supervisorPeakKb(inspect, large.path());
    if (peakFewer > 0 && peakMore > 0)
        std::snprintf(line, sizeof line, "memory inspect supervisor per module (--json): %.2f KB "
                      "(%.0f KB at 5000 copies, %.0f KB at 20000)",
                      (peakMore - peakFewer) / (more - fewer), peakFewer, peakMore);
    else
        std::snprintf(line, sizeof line, "memory inspect supervisor per module (--json): unavailable");
    lines.push_back(line);
    return lines;
}
