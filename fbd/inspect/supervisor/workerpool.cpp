#include "supervisor/workerpool.h"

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
    for (int cpu = 0; cpu < CPU_SETSIZE && int(cpus.size()) < workers; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    }
#else
    Q_UNUSED(workers);
#endif
    return cpus;
}

WorkerPool::WorkerPool(const WorkerSession::Settings &settings, int workers, const QStringList &files,
                       std::unique_ptr<WorkerSession> first)
    : m_settings(settings), m_files(files), m_reports(size_t(files.size())), m_idle(workers)
{
    m_settings.stop = &m_stop;
    if (first)
        first->setStop(&m_stop);
    m_threads.reserve(size_t(workers));
    const std::vector<int> cpus = cpusFor(workers);
    for (int i = 0; i < workers; ++i) {
        std::shared_ptr<WorkerSession> session;
        if (i == 0)
            session = std::move(first);
        const int cpu = cpus.empty() ? -1 : cpus[size_t(i)];
        m_threads.emplace_back([this, session, cpu] { serve(session, cpu); });
    }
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

void WorkerPool::serve(std::shared_ptr<WorkerSession> session, int cpu)
{
    if (!session) {
        WorkerSession::Settings settings = m_settings;
        settings.cpu = cpu;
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
    for (std::thread &thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sandboxed;
}
