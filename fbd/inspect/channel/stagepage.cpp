/*
 * Shares a small page between processes, in which one side records the stage of a numbered request
 * and the other looks it up. create() makes the page and leaves either a descriptor or handle in
 * m_descriptor or a file path in m_path; the matching attach() maps the same memory from it.
 * mark() and stageOf() use plain loads and stores without a lock, so the order of writes in mark()
 * matters. Without a mapping, mark() does nothing and stageOf() answers None.
 */
#include "channel/stagepage.h"

#include <QtCore/qfile.h>
#include <QtCore/qtemporaryfile.h>

#ifdef Q_OS_UNIX
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#  include <sys/syscall.h>
#endif
#ifdef Q_OS_WIN
#  include <qt_windows.h>
#endif

// Two requests may be under way at a time, the one being reported and the next, which
// the worker may have taken before the supervisor has read the first one's end: a slot
// for each, the latest one written to last.
struct StagePage::Page
{
    struct Slot
    {
        volatile quint64 request;
        volatile quint8 stage;
    } entries[2];
    volatile quint8 latest;
};

namespace {

const int pageSize = 4096;

} // namespace

StagePage::StagePage() = default;

StagePage::~StagePage()
{
#ifdef Q_OS_UNIX
    // A page mapped through a QFile is unmapped when that object is destroyed, so munmap is only
    // for pages mapped directly.
    if (m_page && !m_file)
        munmap(m_page, pageSize);
    if (m_descriptor >= 0)
        ::close(m_descriptor);
#elif defined(Q_OS_WIN)
    if (m_page)
        UnmapViewOfFile(m_page);
    if (m_descriptor != -1)
        CloseHandle(reinterpret_cast<HANDLE>(quintptr(m_descriptor)));
#endif
}

bool StagePage::create()
{
#ifdef Q_OS_LINUX
    const int fd = int(syscall(SYS_memfd_create, "fbd-stage", 1u /* MFD_CLOEXEC */));
    if (fd >= 0) {
        void *page = MAP_FAILED;
        // A new memory file is empty; without this size the first access to the mapping would
        // raise SIGBUS.
        if (ftruncate(fd, pageSize) == 0)
            page = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        m_page = static_cast<Page *>(page);
        m_descriptor = fd;
        mark(0, Stage::None);
        return true;
    }
#elif defined(Q_OS_WIN)
    // A section of the paging file, inherited by the worker: no file to leave behind
    // when the run is ended.  Handles fit in 32 bits, so that 32-bit processes can share them.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                              pageSize, nullptr);
    if (!section)
        return false;
    m_page = static_cast<Page *>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, pageSize));
    if (!m_page) {
        CloseHandle(section);
        return false;
    }
    m_descriptor = int(quintptr(section));
    mark(0, Stage::None);
    return true;
#endif
#ifndef Q_OS_WIN
    // Linux gets here only when memfd_create fails, as on a kernel without it.
    auto file = std::unique_ptr<QTemporaryFile>(new QTemporaryFile);
    if (!file->open() || !file->resize(pageSize))
        return false;
    m_page = reinterpret_cast<Page *>(file->map(0, pageSize));
    if (!m_page)
        return false;
    m_path = file->fileName();
    m_file = std::move(file);
    mark(0, Stage::None);
    return true;
#endif
}

bool StagePage::attach(int descriptor)
{
#ifdef Q_OS_UNIX
    // Takes over the descriptor: it is closed whether or not the mapping works, and a mapping
    // outlives the close.
    void *page = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    ::close(descriptor);
    if (page == MAP_FAILED)
        return false;
    m_page = static_cast<Page *>(page);
    return true;
#elif defined(Q_OS_WIN)
    const HANDLE section = reinterpret_cast<HANDLE>(quintptr(descriptor));
    m_page = static_cast<Page *>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, pageSize));
    CloseHandle(section);
    return m_page != nullptr;
#else
    Q_UNUSED(descriptor);
    return false;
#endif
}

bool StagePage::attach(const QString &path)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    return fd >= 0 && attach(fd);
#else
    auto file = std::unique_ptr<QFile>(new QFile(path));
    if (!file->open(QIODevice::ReadWrite))
        return false;
    m_page = reinterpret_cast<Page *>(file->map(0, pageSize));
    if (!m_page)
        return false;
    m_file = std::move(file);
    m_path = path;
    return true;
#endif
}

void StagePage::mark(quint64 request, Stage stage)
{
    if (!m_page)
        return;
    // The mask keeps the index at 0 or 1 whatever byte the shared page holds.
    quint8 latest = m_page->latest & 1;
    Page::Slot *slot = &m_page->entries[latest];
    // A new request takes the slot not used last. On a zeroed page, marking 7 fills entries[1],
    // then 9 fills entries[0], and 7 stays readable until a third number replaces it.
    if (slot->request != request) {
        latest ^= 1;
        slot = &m_page->entries[latest];
        // Cleared before the number is written, as the reverse order would let a reader pair the
        // new number with the old request's stage.
        slot->stage = quint8(Stage::None);
        slot->request = request;
        m_page->latest = latest;
    }
    slot->stage = quint8(stage);
}

Stage StagePage::stageOf(quint64 request) const
{
    if (!m_page)
        return Stage::None;
    for (const Page::Slot &slot : m_page->entries) {
        if (slot.request == request) {
            // Read once into a local, so the value checked is the value returned even if the other
            // process writes meanwhile.
            const quint8 value = slot.stage;
            return value <= quint8(Stage::Unload) ? Stage(value) : Stage::None;
        }
    }
    return Stage::None;
}
