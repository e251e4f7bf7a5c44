#ifndef SUPERVISOR_H
#define SUPERVISOR_H

#include "channel.h"
#include "modulereport.h"

#include <QtCore/qelapsedtimer.h>
#include <QtCore/qprocess.h>
#include <QtCore/qstringlist.h>

// Inspects modules in a worker process, one at a time, so that nothing a module does,
// crash, hang, exit or scribble, costs more than that module's own report.  One worker
// serves every module until it dies; the next module gets a fresh one.
class Supervisor
{
public:
    // `workerArguments` are the options the worker is started with, besides --worker.
    Supervisor(const QStringList &workerArguments, int timeoutSeconds);
    ~Supervisor();

    // `next`, the module that will be asked about after this one, goes to the worker as
    // soon as this one's report is in, so that the worker does not wait while the report
    // is read.
    ModuleReport inspect(const QString &path, const QString &next = QString());

private:
    void startWorker();
    void send(const QString &path);
    void endWorker();
    // The report of a module whose worker died, was ended or spoke nonsense.
    ModuleReport lost(const QString &path, Stage stage, const QString &cause);
    void keepStandardErrorTail();

    QStringList m_arguments;
    int m_timeoutSeconds;
    QProcess *m_worker = nullptr;
    Channel::Decoder m_decoder;
    Channel::StageMark m_stageMark;
    QByteArray m_errorTail;
    QString m_sent; // the module the worker was handed last and has not reported yet
    QElapsedTimer m_sentAt;
};

#endif // SUPERVISOR_H
