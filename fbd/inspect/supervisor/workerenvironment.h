#ifndef WORKERENVIRONMENT_H
#define WORKERENVIRONMENT_H

#include <QtCore/qbytearraylist.h>
#include <QtCore/qstringlist.h>

// The environment a worker is started with: none of the caller's but what Qt, the locale,
// the time zone, the sanitizers, the dynamic loader and fontconfig read, and what the
// caller gives modules on purpose (--pass-env).  A module is hostile code and puts what
// it likes into its own report, which CI publishes: the caller's tokens and passwords
// must not be there for it to find.  HOME and TMPDIR lead into the worker's own /tmp.
class WorkerEnvironment
{
public:
    WorkerEnvironment() = default;
    // Of `caller` ("NAME=value" each), the allow-list's variables and those named in
    // `passed`.
    WorkerEnvironment(const QByteArrayList &caller, const QStringList &passed);
    // The same of this process's environment.
    static WorkerEnvironment ofThisProcess(const QStringList &passed);

    // Whether `name` is one the allow-list lets through.
    static bool allowed(const QByteArray &name);

    // The worker's environment, "NAME=value" each: HOME and TMPDIR are `home` (its
    // private /tmp; neither is set when it has none), unless passed on purpose; PATH is
    // the system's own unless passed.
    QByteArrayList entries(const QString &home) const;

private:
    QByteArrayList m_allowed; // the allow-list's, without those passed
    QByteArrayList m_passed;
};

#endif // WORKERENVIRONMENT_H
