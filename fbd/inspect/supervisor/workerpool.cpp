#include "supervisor/workerpool.h"

#include "model/wording.h"

#include <QtCore/qtextstream.h>

#include <algorithm>
#include <system_error>

#ifdef Q_OS_LINUX
#  include <sched.h>
#endif

std::vector<int> WorkerPool::cpusFor(int workers)
{
    std::vector<int> cpus;
#ifdef Q_OS_LINUX
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < workers)
        return cpus;
    // With CPUs 2, 3 and 6 allowed and two workers, this gives 2 and 3.
    for (int cpu = 0; cpu < CPU_SETSIZE && int(cpus.size()) < workers; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    }
#else
    Q_UNUSED(workers);
#endif
    return cpus;
}

WorkerPool::WorkerPool(const WorkerSession::Settings &settings, int workers, const QStringList &files)
    : m_settings(settings), m_files(files), m_reports(size_t(files.size())), m_idle(workers),
      m_workers(workers)
{
    m_settings.stop = &m_stop;
    m_threads.reserve(size_t(workers));
    const std::vector<int> cpus = cpusFor(workers);
    for (int i = 0; i < workers; ++i) {
        const int cpu = cpus.empty() ? -1 : cpus[size_t(i)];
        try {
            m_threads.emplace_back([this, cpu] { serve(cpu); });
        } catch (const std::system_error &error) {
            // The run's task limit, reached: the pool goes on with the threads it has.
            // Without any, the run's own thread serves one worker (Inspectors).
            QTextStream(stderr) << "fbd-inspect: " << counted(std::max(i, 1), "worker", "workers") << ", not " << workers
                                << ": no more threads could be started: "
                                << QString::fromLocal8Bit(error.code().message().c_str()) << '\n';
            std::lock_guard<std::mutex> lock(m_mutex);
            m_idle -= workers - i;
            m_workers = i;
            if (m_namespaces == Namespaces::Unknown && i > 0 && m_unsaid == m_workers)
                m_namespaces = Namespaces::Start;
            m_told.notify_all();
            break;
        }
    }
}

int WorkerPool::workers() const
{
    return int(m_threads.size());
}

constexpr int WorkerPool::ahead;

WorkerPool::~WorkerPool()
{
    stop();
    finish();
}

void WorkerPool::stop()
{
    {
        // Under the lock, so that no worker between its look and its wait misses it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_room.notify_all();
    m_told.notify_all();
}

// Every worker's start is followed until its greeting, as the signal handler needs it
// (bwrap names its sandbox's first process on the way), and the first to be greeted, or to
// end because the namespaces cannot start, settles it for all.  Where every one ended for
// another cause, the run goes on as it began, each module with a worker started anew.
WorkerPool::Namespaces WorkerPool::namespaces(WorkerSession *session)
{
    QByteArray said;
    const bool greeted = !session->sandboxed() || session->greeted(&said);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_namespaces == Namespaces::Unknown) {
        if (greeted)
            m_namespaces = Namespaces::Start;
        else if (SandboxPolicy::namespacesFailed(said, m_settings.confinement))
            m_namespaces = Namespaces::Refused; // said once: no other worker gets here
        else if (++m_unsaid == m_workers)
            m_namespaces = Namespaces::Start;
        m_told.notify_all();
    }
    m_told.wait(lock, [&] { return m_stop || m_namespaces != Namespaces::Unknown; });
    return m_namespaces;
}

int WorkerPool::claim()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait(lock, [&] { return m_stop || m_nextFile - m_taken < ahead; });
    if (m_stop || m_nextFile >= m_files.size())
        return -1;
    --m_idle;
    return m_nextFile++;
}

// One more for a worker that is busy, to wait in its channel: only while more modules
// wait than workers are idle, so that no module waits behind another while a worker
// could take it.
int WorkerPool::claimAhead()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop || m_files.size() - m_nextFile <= m_idle || m_nextFile - m_taken >= ahead)
        return -1;
    return m_nextFile++;
}

void WorkerPool::serve(int cpu)
{
    WorkerSession::Settings settings = m_settings;
    settings.cpu = cpu;
    std::unique_ptr<WorkerSession> session(new WorkerSession(settings));
    if (namespaces(session.get()) == Namespaces::Refused && !m_stop) {
        // Its worker is gone before the next one starts: a session holds one at a time.
        settings.sandbox = false;
        session.reset();
        session.reset(new WorkerSession(settings));
    }
    for (int current = claim(); current >= 0 && !m_stop;) {
        int next = -1;
        ModuleReport report = session->inspect(m_files.at(current), [&] {
            next = claimAhead();
            return next >= 0 ? m_files.at(next) : QString();
        });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports[size_t(current)].reset(new ModuleReport(std::move(report)));
            if (next < 0)
                ++m_idle;
        }
        m_done.notify_all();
        current = next >= 0 ? next : claim();
    }
    const bool sandboxed = session->sandboxed();
    session.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sandboxed = m_sandboxed && sandboxed;
}

ModuleReport WorkerPool::take(int i)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&] { return m_reports[size_t(i)] != nullptr; });
    const std::unique_ptr<ModuleReport> report = std::move(m_reports[size_t(i)]);
    m_taken = i + 1;
    lock.unlock();
    m_room.notify_all();
    return std::move(*report);
}

bool WorkerPool::finish()
{
    // Threads already joined are passed over, so the destructor can call this again.
    for (std::thread &thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sandboxed;
}
