#ifndef INSPECTRUN_H
#define INSPECTRUN_H

// fbd-inspect run as a user runs it, and what it said.

#include <QtCore/qdir.h>
#include <QtCore/qelapsedtimer.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qjsonarray.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>
#include <QtCore/qprocess.h>

#include <algorithm>

#ifdef Q_OS_WIN
#  include <qt_windows.h>
#endif

struct InspectRun
{
    bool finished = false; // ended on its own, not by a signal, within the limit
    int exitCode = -1;
    QByteArray out;
    QString err;
    qint64 milliseconds = 0;

    QString text() const { return QString::fromUtf8(out); }
    // The "modules" of a --json run; empty when the output is no valid JSON document.
    QJsonArray modules() const
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(out, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return QJsonArray();
        return document.object().value(QLatin1String("modules")).toArray();
    }
    QJsonObject onlyModule() const
    {
        const QJsonArray all = modules();
        return all.size() == 1 ? all.first().toObject() : QJsonObject();
    }
};

// What a run says on standard error, but for the one line that says the namespaces
// cannot start here (a chroot, a container): that is the machine's, not the run's.
inline QString besidesSandboxNotice(const QString &err)
{
    QStringList lines = err.split(QLatin1Char('\n'));
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const QString &line) {
                    return line.startsWith(QLatin1String("fbd-inspect: the namespaces cannot start ("))
                        || line.startsWith(QLatin1String("fbd-inspect: no namespaces: "));
                }),
                lines.end());
    return lines.join(QLatin1Char('\n'));
}

inline void startInspect(QProcess *process, const QStringList &arguments)
{
    process->start(QStringLiteral(FBD_INSPECT_PATH), arguments);
}

inline InspectRun finishInspect(QProcess *process, int limitMilliseconds = 300000)
{
    InspectRun run;
    QElapsedTimer timer;
    timer.start();
    const bool done = process->waitForFinished(limitMilliseconds);
    run.milliseconds = timer.elapsed();
    if (!done) {
        process->kill();
        process->waitForFinished();
    }
    run.finished = done && process->exitStatus() == QProcess::NormalExit;
    run.exitCode = process->exitCode();
    run.out = process->readAllStandardOutput();
    run.err = QString::fromUtf8(process->readAllStandardError());
#ifdef Q_OS_WIN
    // Standard error is written in text mode there.
    run.err.replace(QLatin1String("\r\n"), QLatin1String("\n"));
#endif
    return run;
}

inline InspectRun inspect(const QStringList &arguments, int limitMilliseconds = 300000)
{
    QProcess process;
    startInspect(&process, arguments);
    return finishInspect(&process, limitMilliseconds);
}

inline QString modulePath()
{
    return QFileInfo(QStringLiteral(FBD_MODULE_PATH)).absoluteFilePath();
}

// Why a uid other than the build's owner, in no group of its, cannot run the build's
// fbd-inspect on its modules: a folder above the build shut to others, as root's home is,
// where a clone as root often lies.  Empty where it can.
inline QString whyOthersCannotRunInspect()
{
    for (const QString &file : {QStringLiteral(FBD_INSPECT_PATH), modulePath()}) {
        QString path = QFileInfo(file).canonicalFilePath();
        if (path.isEmpty())
            return file + QStringLiteral(" is not there");
        for (QString folder = QFileInfo(path).path(); folder != QLatin1String("/");
             folder = QFileInfo(folder).path()) {
            if (!QFileInfo(folder).permission(QFileDevice::ExeOther))
                return QStringLiteral("another uid cannot run the build: ") + folder
                    + QStringLiteral(" is shut to others");
        }
    }
    return QString();
}

// A fixture block module of tests/fixtures, by its name there ("crash", "sound", ...).
inline QString fixturePath(const QString &name)
{
    return QDir(QStringLiteral(FIXTURE_BLOCKS_DIR)).absoluteFilePath(
        QStringLiteral(FIXTURE_MODULE_PREFIX "fixture_") + name
        + QStringLiteral(FIXTURE_MODULE_SUFFIX));
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A module's named check in a --json report: its "result" and "message", or empty ones.
inline QJsonObject namedCheck(const QJsonObject &module, const QString &name)
{
    const QJsonArray checks = module.value(QLatin1String("checks")).toArray();
    for (const QJsonValue &check : checks) {
        if (check.toObject().value(QLatin1String("name")).toString() == name)
            return check.toObject();
    }
    return QJsonObject();
}

inline QString checkResult(const QJsonObject &module, const QString &name)
{
    return namedCheck(module, name).value(QLatin1String("result")).toString();
}

inline QString checkMessage(const QJsonObject &module, const QString &name)
{
    return namedCheck(module, name).value(QLatin1String("message")).toString();
}

// The sanitizers would turn a module's crash into a report and an exit status of their
// own; the signal itself is what the tool must name.
inline void letSignalsThrough()
{
    for (const char *variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        QByteArray options = qgetenv(variable);
        if (!options.isEmpty())
            options += ':';
        options += "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0";
        if (qstrcmp(variable, "ASAN_OPTIONS") == 0)
            options += ":detect_leaks=0";
        qputenv(variable, options);
    }
}

// A copy of `file` named `name` in `dir`, or an empty string.
inline QString copyInto(const QString &dir, const QString &file, const QString &name)
{
    const QString target = QDir(dir).filePath(name);
    return QFile::copy(file, target) ? target : QString();
}

// Whether this Windows program runs under wine, which does some things its own way.
inline bool runningUnderWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

#endif // INSPECTRUN_H
