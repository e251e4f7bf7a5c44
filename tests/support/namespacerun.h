#ifndef NAMESPACERUN_H
#define NAMESPACERUN_H

// A command run in a PID namespace of its own, and the processes it left there: what a
// module starts must never outlive the run, and nothing here may reach the machine's own
// processes.

#include "inspectrun.h"

#include <QtCore/qstandardpaths.h>
#include <QtCore/qtemporaryfile.h>

struct NamespaceRun
{
    InspectRun run;
    QStringList leftBehind; // "pid (name) state ..." of every process left in the namespace
};

// The prefix that gives a command a PID namespace of its own, or an empty list where
// none can be had (why in `reason`).
inline QStringList pidNamespacePrefix(QString *reason)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        *reason = QStringLiteral("no unshare on PATH");
        return QStringList();
    }
    const QStringList plain{unshare, QStringLiteral("--pid"), QStringLiteral("--fork"),
                            QStringLiteral("--mount-proc"), QStringLiteral("--kill-child")};
    // Without root, a user namespace of its own makes the rest possible.  In a chroot,
    // whose root is no mount point that could be made private, /proc alone is: unshare
    // makes it private before it mounts the namespace's own there (a test that mounts
    // more asks mountsStayInside).
    const QList<QStringList> prefixes{
        plain, QStringList(plain) << QStringLiteral("--map-root-user"),
        QStringList(plain) << QStringLiteral("--propagation") << QStringLiteral("unchanged")};
    for (const QStringList &prefix : prefixes) {
        QProcess probe;
        probe.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral("true")});
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit
            && probe.exitCode() == 0)
            return prefix;
    }
    *reason = QStringLiteral("PID namespaces are refused here");
    return QStringList();
}

// Whether what is mounted through `prefix` stays in its namespace: not where the
// namespace's mounts propagate as they were (a chroot's).
inline bool mountsStayInside(const QStringList &prefix)
{
    return !prefix.contains(QStringLiteral("unchanged"));
}

// Runs `script` (sh, with `arguments` as $1...) as the first process of a new PID
// namespace; once it is done, every other process still in the namespace is listed.
// Standard output and error are the script's, but for the list.
inline NamespaceRun runInNamespace(const QStringList &prefix, const QString &script,
                                   const QStringList &arguments = {},
                                   const QProcessEnvironment &environment =
                                       QProcessEnvironment::systemEnvironment())
{
    const QString wrapped = QStringLiteral(
        "( %1 ) 4>&-; status=$?\n"
        "for entry in /proc/[0-9]*; do\n"
        "  [ \"${entry#/proc/}\" = 1 ] && continue\n"
        "  read -r line < \"$entry/stat\" 2>/dev/null && echo \"left: $line\" >&4\n"
        "done\n"
        "exit $status\n").arg(script);
    QTemporaryFile list;
    list.open();
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(prefix.first(), prefix.mid(1)
                  + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                QStringLiteral("exec 4>\"$0\"; ") + wrapped, list.fileName()}
                  + arguments);
    NamespaceRun result;
    result.run = finishInspect(&process);
    const QList<QByteArray> lines = list.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("left: "))
            result.leftBehind << QString::fromUtf8(line.mid(6));
    }
    return result;
}

#endif // NAMESPACERUN_H
