#include "worker/modulechild.h"

#include <QtCore/qtemporaryfile.h>
#include <QtTest/qtest.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#  define MADV_POPULATE_READ 22
#endif

namespace {

// Large enough that the page in its middle lies away from anything else the child touches:
// a fault elsewhere maps its neighbours too.
constexpr size_t mappingPages = 64;

// A private mapping of its own, as a library's constants are (read-only, of a file, which
// a fork does not copy) or its heap is (written, shared with the fork until either writes).
class Mapping
{
public:
    explicit Mapping(bool writable)
    {
        m_size = mappingPages * size_t(sysconf(_SC_PAGESIZE));
        int fd = -1;
        if (!writable && m_file.open() && m_file.resize(qint64(m_size)))
            fd = m_file.handle();
        void *at = mmap(nullptr, m_size, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                        writable ? MAP_PRIVATE | MAP_ANONYMOUS : MAP_PRIVATE, fd, 0);
        m_at = at == MAP_FAILED ? nullptr : static_cast<char *>(at);
    }
    ~Mapping()
    {
        if (m_at)
            munmap(m_at, m_size);
    }
    char *middlePage() const { return m_at ? m_at + m_size / 2 : nullptr; }

private:
    QTemporaryFile m_file;
    size_t m_size = 0;
    char *m_at = nullptr;
};

// The page map's entry of `address` in this process: bit 63 present, 56 mapped here alone.
quint64 pageMapEntry(const void *address)
{
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    quint64 entry = 0;
    const off_t at = off_t(quintptr(address) / quintptr(sysconf(_SC_PAGESIZE)) * sizeof entry);
    if (pagemap < 0 || pread(pagemap, &entry, sizeof entry, at) != ssize_t(sizeof entry))
        entry = 0;
    if (pagemap >= 0)
        close(pagemap);
    return entry;
}

const quint64 present = quint64(1) << 63;
const quint64 exclusive = quint64(1) << 56;

} // namespace

class tst_ResidentPages : public QObject
{
    Q_OBJECT

private slots:
    void populatedInFork_data();
    void populatedInFork();
};

void tst_ResidentPages::populatedInFork_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("stopped"); // told to stop at once: its module has come
    // A library's code and constants, faulted in again by every fork that uses them.
    QTest::newRow("read-only, mapped in") << false << false;
    // The heap and the libraries' data, each page copied at the fork's first write.
    QTest::newRow("writable, copied") << true << false;
    QTest::newRow("read-only, stopped") << false << true;
    QTest::newRow("writable, stopped") << true << true;
}

void tst_ResidentPages::populatedInFork()
{
    QFETCH(bool, writable);
    QFETCH(bool, stopped);
    const Mapping mapping(writable);
    char *page = mapping.middlePage();
    QVERIFY(page);
    if (madvise(page, 1, MADV_POPULATE_READ) != 0 && errno == EINVAL)
        QSKIP("this kernel has no MADV_POPULATE_READ");
    if (writable)
        *static_cast<volatile char *>(page) = 2;

    const ResidentPages::Ranges ranges = ResidentPages::find(ResidentPages::openPageMap());
    bool found = false;
    for (const ResidentPages::Range &range : ranges)
        found = found || (quintptr(page) >= range.start && quintptr(page) < range.end && range.writable == writable);
    QVERIFY2(found, "the page this process touched is not among its present pages");

    // The child's exit status: 1 the page was as the fork left it, 2 it was populated.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const quint64 wanted = writable ? exclusive : present;
        const int before = (pageMapEntry(page) & wanted) ? 0 : 1;
        if (stopped)
            ResidentPages::populate(ranges, [](int) { return true; });
        else
            ResidentPages::populate(ranges);
        const int after = (pageMapEntry(page) & wanted) ? 2 : 0;
        _exit(before | after);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QVERIFY2(WEXITSTATUS(status) & 1, writable ? "the fork did not share the page with its parent"
                                               : "the fork had the page in its page tables already");
    if (stopped)
        QVERIFY2(!(WEXITSTATUS(status) & 2), "the fork went on after it was told to stop");
    else
        QVERIFY2(WEXITSTATUS(status) & 2, writable ? "the page was not copied into the fork ahead"
                                                   : "the page was not mapped into the fork ahead");
}

QTEST_APPLESS_MAIN(tst_ResidentPages)
#include "tst_residentpages.moc"
