#include "supervisor/workerpool.h"

WorkerPool::WorkerPool(const WorkerSession::Settings &settings, int workers, const QStringList &files)
    : m_settings(settings), m_files(files), m_reports(size_t(files.size()))
{
    m_settings.stop = &m_stop;
    m_threads.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        m_threads.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool()
{
    m_stop = true;
    finish();
}

int WorkerPool::claim()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop || m_nextFile >= m_files.size())
        return -1;
    return m_nextFile++;
}

void WorkerPool::serve()
{
    WorkerSession session(m_settings);
    for (int current = claim(); current >= 0 && !m_stop;) {
        const int next = claim();
        ModuleReport report = session.inspect(m_files.at(current),
                                                 next >= 0 ? m_files.at(next) : QString());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports[size_t(current)].reset(new ModuleReport(std::move(report)));
        }
        m_done.notify_all();
        current = next;
    }
    const bool sandboxed = session.sandboxed();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sandboxed = m_sandboxed && sandboxed;
}

ModuleReport WorkerPool::take(int i)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&] { return m_reports[size_t(i)] != nullptr; });
    const std::unique_ptr<ModuleReport> report = std::move(m_reports[size_t(i)]);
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
