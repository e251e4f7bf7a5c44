#ifndef WORKERPOOL_H
#define WORKERPOOL_H

#include "model/modulereport.h"
#include "supervisor/workersession.h"

#include <QtCore/qstringlist.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Several workers at once, for a scan of many modules: each worker has a session of its own
// in a thread of its own, every one started at once, which takes the next module no worker
// has taken (and, once that one has reported and while more modules wait than workers are
// idle, the one after it, to wait in its worker's channel), and so on until none is left.
// No module is handed out before a worker has shown whether the namespaces start here, by
// its greeting or by its end: where they cannot, every worker is started again without
// them.  The threads do nothing but wait on their workers: no module is ever loaded in
// this process.  The reports come back in the order of the files, whatever the order they
// are done in; the workers run at most `ahead` modules past the one taken last, so that a
// run of thousands holds a bounded number of reports, however slowly they are taken.
class WorkerPool
{
public:
    // The CPUs this process may run on, one for each of `workers` where there are as many:
    // a worker and its modules' processes then stay on one CPU, whose caches hold the
    // worker's pages when it forks.  Empty where there are fewer.
    static std::vector<int> cpusFor(int workers);
    // How many modules past the one taken last the workers may have taken: enough that
    // a module that hangs until its timeout holds none of the others up for long.
    static constexpr int ahead = 4096;

    WorkerPool(const WorkerSession::Settings &settings, int workers, const QStringList &files);
    // A pool not finished (the run cut short) stops: every worker is ended, with what it
    // started, within a second.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // The workers' threads that could be started: fewer than asked where the run's task
    // limit is reached (said once), none at all where not even one could be.
    int workers() const;

    // The report of files[i], waited for; taken once each, in order, i = 0, 1, ...
    ModuleReport take(int i);

    // Waits until every worker has ended; whether every one ran in the sandbox.
    bool finish();

private:
    // Whether the namespaces start, as the first worker to greet or to fail for them has
    // said, after the greeting of `session`'s own worker.
    enum class Namespaces { Unknown, Start, Refused };
    Namespaces namespaces(WorkerSession *session);

    void serve(int cpu);
    int claim();      // the next file no worker has taken, waited for within `ahead`, or -1
    int claimAhead(); // the same for a busy worker, not waited for, or -1
    void stop();

    WorkerSession::Settings m_settings;
    const QStringList m_files;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::condition_variable m_room; // a report taken, or the pool stopped
    int m_nextFile = 0;
    int m_taken = 0; // reports taken
    std::vector<std::unique_ptr<ModuleReport>> m_reports; // done, not yet taken
    int m_idle = 0; // workers without a module
    int m_workers; // the threads started
    Namespaces m_namespaces = Namespaces::Unknown;
    int m_unsaid = 0; // workers that ended before their greeting, for another cause
    std::condition_variable m_told; // the namespaces' verdict, or the pool stopped
    bool m_sandboxed = true;
    std::vector<std::thread> m_threads;
};

#endif // WORKERPOOL_H
