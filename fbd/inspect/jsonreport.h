#ifndef JSONREPORT_H
#define JSONREPORT_H

#include "modulereport.h"

#include <QtCore/qbytearray.h>

// What holds for the whole run.
struct RunInfo
{
    QString sandbox; // the sandbox the workers ran in; empty when none
};

// The reports as one JSON document, {"modules": [...], "run": {...}}, laid out as Qt lays
// out an indented document, and written piece by piece: each module as its report comes,
// so that a run holds none of it, however many modules it has.
class JsonReport
{
public:
    // The text of the document up to and with this module.
    QByteArray module(const ModuleReport &report);
    // The rest of the document.
    QByteArray end(const RunInfo &run);

private:
    bool m_begun = false;
};

#endif // JSONREPORT_H
