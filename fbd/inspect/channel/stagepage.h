#ifndef STAGEPAGE_H
#define STAGEPAGE_H

#include "model/modulereport.h"

#include <QtCore/qstring.h>

#include <memory>

class QFile;

// The stage the worker is in, for the request it is in, in a page both processes map:
// the worker marks each stage with a plain store, no system call and no wake-up of the
// supervisor, and the mark outlives the worker when it dies.  A module can write the page
// too: what it says only ever names a stage in a report, never decides one.
class StagePage
{
public:
    StagePage();
    ~StagePage();

    // The supervisor's side: a fresh page.  On Linux it is an anonymous memory file
    // handed to the worker as a descriptor, on Windows a section of the paging file whose
    // handle the worker inherits: neither leaves anything to clean up.  Elsewhere a
    // temporary file the worker opens by its path.
    bool create();
    int descriptor() const { return m_descriptor; }
    QString path() const { return m_path; }

    // The worker's side: maps the page and closes the descriptor, so that none leads to it.
    bool attach(int descriptor);
    bool attach(const QString &path);

    void mark(quint64 request, Stage stage);
    // The stage marked for `request`; None when the page speaks of another request.
    Stage stageOf(quint64 request) const;
    const void *address() const { return m_page; }

private:
    struct Page;
    Page *m_page = nullptr;
    int m_descriptor = -1;
    QString m_path;
    std::unique_ptr<QFile> m_file; // kept open where a mapping needs its file open
};

#endif // STAGEPAGE_H
