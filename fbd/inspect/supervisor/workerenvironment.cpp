#include "supervisor/workerenvironment.h"

#include <QtCore/qfile.h>
#include <QtCore/qprocess.h>

#ifdef Q_OS_UNIX
extern char **environ;
#endif

namespace {

// What a worker and the libraries it loads read: Qt's own variables (its plug-in
// folders, its platform, its logging), the locale's, the time zone, the sanitizers'
// options, the dynamic loader's folders, fontconfig's.  Nothing the caller keeps for
// anything else.
const char *const allowedPrefixes[] = {"QT_", "LC_", "FONTCONFIG_"};
const char *const allowedNames[] = {"LANG", "LANGUAGE", "TZ",
                                    "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                    "TSAN_OPTIONS", "MSAN_OPTIONS",
                                    "LD_LIBRARY_PATH", "XDG_DATA_DIRS"};

// A worker runs nothing by name: bwrap is found by the run, the worker is named by its
// path.  What a module runs is found where the system keeps it.
const char systemPath[] = "PATH=/usr/bin:/bin";

QByteArray nameOf(const QByteArray &entry)
{
    const int equals = entry.indexOf('=');
    return equals > 0 ? entry.left(equals) : QByteArray();
}

} // namespace

WorkerEnvironment::WorkerEnvironment(const QByteArrayList &caller, const QStringList &passed)
{
    QByteArrayList names;
    for (const QString &name : passed)
        names << QFile::encodeName(name);
    for (const QByteArray &entry : caller) {
        const QByteArray name = nameOf(entry);
        if (name.isEmpty())
            continue;
        if (names.contains(name))
            m_passed << entry;
        else if (allowed(name))
            m_allowed << entry;
    }
}

WorkerEnvironment WorkerEnvironment::ofThisProcess(const QStringList &passed)
{
    QByteArrayList caller;
#ifdef Q_OS_UNIX
    for (char **entry = environ; entry && *entry; ++entry)
        caller << QByteArray(*entry);
#else
    const QStringList entries = QProcessEnvironment::systemEnvironment().toStringList();
    for (const QString &entry : entries)
        caller << entry.toLocal8Bit();
#endif
    return WorkerEnvironment(caller, passed);
}

bool WorkerEnvironment::allowed(const QByteArray &name)
{
    for (const char *prefix : allowedPrefixes) {
        if (name.startsWith(prefix) && name.size() > int(qstrlen(prefix)))
            return true;
    }
    for (const char *allowedName : allowedNames) {
        if (name == allowedName)
            return true;
    }
    return false;
}

QByteArrayList WorkerEnvironment::entries(const QString &home) const
{
    QByteArrayList entries = m_allowed;
    const auto notPassed = [&](const char *name) {
        for (const QByteArray &entry : m_passed) {
            if (nameOf(entry) == name)
                return false;
        }
        return true;
    };
    if (!home.isEmpty()) {
        const QByteArray path = QFile::encodeName(home);
        for (const char *name : {"HOME", "TMPDIR"}) {
            if (notPassed(name))
                entries << QByteArray(name) + '=' + path;
        }
    }
    if (notPassed("PATH"))
        entries << QByteArray(systemPath);
    return entries + m_passed;
}
