// A worker process on Windows: put in its job object before it runs an instruction, or
// not started at all; its end read as an exit status or as an exception's code.

#include "process/workerprocess.h"

#include <QtCore/qdir.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#include <qt_windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

// This program, started again as the worker: says something on both streams, then ends
// with the status it is given.
const char childOption[] = "--child-ending-with";

QStringList child(quint32 code)
{
    return {QCoreApplication::applicationFilePath(), QLatin1String(childOption),
            QString::number(code)};
}

// Started with this after the code, the child says its process id first.
const char tellsItsId[] = "--tells-its-id";

[[noreturn]] void runChild(const char *code, bool tellId = false)
{
    if (tellId)
        printf("%lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
    fputs("said\n", stdout);
    fflush(stdout);
    fputs("complained\n", stderr);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), UINT(strtoul(code, nullptr, 10)));
    for (;;) {}
}

// Waits for the process's end, reading what it writes.
WorkerProcess::Exit waitForEnd(WorkerProcess *process, QByteArray *output)
{
    for (int i = 0; i < 600 && process->wait(100, output) != WorkerProcess::Ended; ++i) {}
    return process->exit();
}

} // namespace

class tst_WorkerProcess : public QObject
{
    Q_OBJECT

private slots:
    void ends_data();
    void ends();
    void refusedJobStartsNothing();
    void endedAfterItsOwnEnd_data();
    void endedAfterItsOwnEnd();
};

void tst_WorkerProcess::ends_data()
{
    QTest::addColumn<bool>("signalled");
    QTest::addColumn<quint32>("code");
    QTest::newRow("clean") << false << 0u;
    QTest::newRow("status") << false << 3u;
    // What an access violation, a breakpoint or abort() leaves as the exit status.
    QTest::newRow("access violation") << true << 0xc0000005u;
    QTest::newRow("breakpoint") << true << 0x80000003u;
    QTest::newRow("abort") << true << 0x40000015u;
}

// What the process wrote is all read before its end is told.
void tst_WorkerProcess::ends()
{
    QFETCH(bool, signalled);
    QFETCH(quint32, code);
    WorkerProcess process;
    QVERIFY2(process.start(child(code), -1, false, QByteArrayList()), qPrintable(process.errorString()));
    QByteArray output;
    const WorkerProcess::Exit exit = waitForEnd(&process, &output);
    QCOMPARE(output.trimmed(), QByteArray("said"));
    QVERIFY(process.errorTail().contains("complained"));
    QCOMPARE(exit.signalled, signalled);
    QCOMPARE(quint32(exit.code), code);
}

// A job the worker cannot be put in: the start fails, says why, and the worker, made
// suspended, never ran.
void tst_WorkerProcess::refusedJobStartsNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mark = dir.filePath(QStringLiteral("ran"));
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    QVERIFY(job);
    // A handle that may look at the job but not put a process in it.
    HANDLE lookOnly = nullptr;
    QVERIFY(DuplicateHandle(GetCurrentProcess(), job, GetCurrentProcess(), &lookOnly,
                            JOB_OBJECT_QUERY, FALSE, 0));
    CloseHandle(job);
    WorkerProcess process(lookOnly);
    QVERIFY(!process.start(child(0) << mark, -1, false, QByteArrayList()));
    QVERIFY2(process.errorString().startsWith(QLatin1String("cannot put the worker in its job object: ")),
             qPrintable(process.errorString()));
    QVERIFY(!process.running());
    QByteArray output;
    QCOMPARE(process.wait(0, &output), WorkerProcess::Ended);
    QVERIFY(!QFile::exists(mark));
}

void tst_WorkerProcess::endedAfterItsOwnEnd_data()
{
    ends_data();
}

// A worker that had ended by itself when it is ended keeps its own end: an exit status
// is not told as a crash.
void tst_WorkerProcess::endedAfterItsOwnEnd()
{
    QFETCH(bool, signalled);
    QFETCH(quint32, code);
    WorkerProcess process;
    QVERIFY2(process.start(child(code) << QLatin1String(tellsItsId), -1, false, QByteArrayList()),
             qPrintable(process.errorString()));
    QByteArray output;
    for (int i = 0; i < 600 && !output.contains('\n'); ++i)
        process.wait(100, &output);
    // Its end seen apart from the worker's own handle, which keeps its id from being
    // another process's meanwhile.
    const HANDLE own = OpenProcess(SYNCHRONIZE, FALSE, DWORD(output.left(output.indexOf('\n')).toULong()));
    QVERIFY(own);
    QCOMPARE(WaitForSingleObject(own, 60000), DWORD(WAIT_OBJECT_0));
    CloseHandle(own);
    process.end();
    QCOMPARE(process.exit().signalled, signalled);
    QCOMPARE(quint32(process.exit().code), code);
}

int main(int argc, char *argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], childOption) == 0) {
        const bool tellId = argc >= 4 && qstrcmp(argv[3], tellsItsId) == 0;
        // The mark that it ran at all.
        if (argc >= 4 && !tellId)
            QFile(QString::fromLocal8Bit(argv[3])).open(QIODevice::WriteOnly);
        runChild(argv[2], tellId);
    }
    QCoreApplication app(argc, argv);
    tst_WorkerProcess test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_workerprocess.moc"
