#ifndef SUPERVISOR_H
#define SUPERVISOR_H

#include "channel.h"
#include "modulereport.h"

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

    ModuleReport inspect(const QString &path);

private:
    void startWorker();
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
};

#endif // SUPERVISOR_H
