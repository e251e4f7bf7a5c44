/*
 * Adds module reports up into run totals and words those totals as one line of text.
 */
#include "report/runsummary.h"

#include "model/wording.h"

void RunCounts::add(const ModuleReport &report)
{
    // A skipped file raises neither of the counts that modules() sums, so two accepted, one
    // rejected and two skipped read as 3 modules; warnings are counted whatever the status.
    switch (report.status) {
    case ModuleStatus::Accepted: ++accepted; break;
    case ModuleStatus::Rejected: ++rejected; break;
    case ModuleStatus::Skipped: ++skipped; break;
    }
    for (const Check &check : report.checks)
        warnings += check.result == CheckResult::Warn;
}

QString summaryLine(const RunCounts &counts)
{
    QString line = counted(counts.modules(), "module", "modules") + QStringLiteral(": ")
        + QString::number(counts.accepted) + QStringLiteral(" accepted, ")
        + QString::number(counts.rejected) + QStringLiteral(" rejected; ")
        + counted(counts.warnings, "warning", "warnings");
    if (counts.skipped > 0)
        line += QStringLiteral("; ") + counted(counts.skipped, "file skipped", "files skipped");
    return line + QLatin1Char('\n');
}
