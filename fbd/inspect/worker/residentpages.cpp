#include "worker/residentpages.h"

#include <algorithm>

#ifdef Q_OS_LINUX
#  include <QtCore/qfile.h>

#  include <cerrno>

#  include <fcntl.h>
#  include <sys/mman.h>
#  include <unistd.h>

// Older C libraries lack the names; kernels before 5.14 refuse the advice (EINVAL).
#  ifndef MADV_POPULATE_READ
#    define MADV_POPULATE_READ 22
#  endif
#  ifndef MADV_POPULATE_WRITE
#    define MADV_POPULATE_WRITE 23
#  endif
#endif

namespace {

#ifdef Q_OS_LINUX
// The largest mapping looked through.
constexpr quintptr largestMapping = quintptr(256) << 20;
// The page map's bit for a page in memory.
constexpr quint64 presentBit = quint64(1) << 63;

// Appends the runs of present pages of [start, end) from the page map `pagemap`.
void addPresent(int pagemap, quintptr start, quintptr end, bool writable, ResidentPages::Ranges *ranges)
{
    const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
    quint64 entries[512];
    quintptr run = 0; // the start of the run being gathered, 0 for none
    for (quintptr at = start; at < end;) {
        const size_t wanted = std::min<size_t>(512, (end - at) / page);
        const ssize_t got = pread(pagemap, entries, wanted * sizeof(quint64), off_t(at / page * sizeof(quint64)));
        if (got <= 0)
            break;
        for (size_t i = 0; i < size_t(got) / sizeof(quint64); ++i, at += page) {
            const bool present = entries[i] & presentBit;
            if (present && !run)
                run = at;
            if (!present && run) {
                ranges->push_back({run, at, writable});
                run = 0;
            }
        }
    }
    if (run)
        ranges->push_back({run, end, writable});
}
#endif

} // namespace

namespace ResidentPages {

int openPageMap()
{
#ifdef Q_OS_LINUX
    return open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
#else
    return -1;
#endif
}

Ranges find(int pagemap)
{
    Ranges ranges;
#ifdef Q_OS_LINUX
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (pagemap < 0 || !maps.open(QIODevice::ReadOnly)) {
        if (pagemap >= 0)
            close(pagemap);
        return ranges;
    }
    // "start-end perms offset device inode path": private and readable mappings, but the
    // kernel's own ([vvar], [vdso], [vsyscall]), which are no process's copy.
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || fields.at(1).size() < 4 || fields.at(1).at(0) != 'r'
            || fields.at(1).at(3) != 'p' || (fields.size() > 5 && fields.at(5).startsWith("[v")))
            continue;
        const QList<QByteArray> bounds = fields.at(0).split('-');
        bool startRead = false, endRead = false;
        const quintptr start = quintptr(bounds.value(0).toULongLong(&startRead, 16));
        const quintptr end = quintptr(bounds.value(1).toULongLong(&endRead, 16));
        // Larger ones are reserved address space (a sanitizer's shadow, say) rather than
        // what a module's process uses, and would take long to look through.
        if (startRead && endRead && start < end && end - start <= largestMapping)
            addPresent(pagemap, start, end, fields.at(1).at(1) == 'w', &ranges);
    }
    close(pagemap);
#else
    Q_UNUSED(pagemap);
#endif
    return ranges;
}

void populate(const Ranges &ranges, bool (*stop)(int), int stopArgument)
{
#ifdef Q_OS_LINUX
    // How many ranges between two looks at `stop`: a few hundred microseconds of work.
    const size_t stopEvery = 16;
    bool first = true;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const Range &range = ranges[i];
        if (stop && i % stopEvery == 0 && stop(stopArgument))
            return;
        const int advice = range.writable ? MADV_POPULATE_WRITE : MADV_POPULATE_READ;
        // Refused at the first try, by a kernel without the advice (EINVAL) or a filter:
        // nothing more to try.  A range since gone or changed is left as it is.
        if (madvise(reinterpret_cast<void *>(range.start), range.end - range.start, advice) != 0 && first
            && (errno == EINVAL || errno == EPERM || errno == ENOSYS))
            return;
        first = false;
    }
#else
    Q_UNUSED(ranges);
    Q_UNUSED(stop);
    Q_UNUSED(stopArgument);
#endif
}

} // namespace ResidentPages
