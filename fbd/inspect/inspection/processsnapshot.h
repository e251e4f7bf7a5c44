#ifndef PROCESSSNAPSHOT_H
#define PROCESSSNAPSHOT_H

#include <QtCore/qstring.h>
#include <QtCore/qvector.h>

// Whether this process is as it was before a module was loaded: no thread beyond those
// it had, no child process, and the descriptors and page it talks to its supervisor
// through still the same objects.  What a module leaves behind is named, e.g.
// "2 threads still run after unload", "1 child process".
class ProcessSnapshot
{
public:
    // Takes the state to hold later states against.  `descriptors` and `page` (a mapped
    // page) are what must stay the same objects; either may be empty.
    void capture(const QVector<int> &descriptors = {}, const void *page = nullptr);
    // What differs from the captured state; empty when nothing does.  Without
    // `children`, child processes are left to whoever reaps them to count.
    QString leftBehind(bool children = true) const;
    // Whether this process runs one thread alone.
    static bool singleThreaded();

private:
    struct Identity
    {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const Identity &other) const
        {
            return device == other.device && inode == other.inode;
        }
    };
    static Identity identityOf(int descriptor);
    // `capturing`: the maps are (re)opened for this process first.
    static Identity identityOfMapping(const void *page, bool capturing = false);

    int m_threads = 0;
    QVector<int> m_descriptors;
    QVector<Identity> m_identities;
    const void *m_page = nullptr;
    Identity m_pageIdentity;
};

#endif // PROCESSSNAPSHOT_H
