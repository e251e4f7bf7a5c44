/*
 * Turns a module's check results into its final status, then gathers the modules' outcomes by
 * named path into one answer for the run.
 */
#include "cli/verdict.h"


void settleModule(ModuleReport *report, bool strict, const QStringList &allowed)
{
    // Marked before the early return, so a module that is not accepted has its allowed warnings
    // flagged too.
    for (Check &check : report->checks)
        check.allowed = check.result == CheckResult::Warn && allowed.contains(check.name);
    if (report->status != ModuleStatus::Accepted)
        return;
    QStringList failed;
    for (const Check &check : qAsConst(report->checks)) {
        if (check.fails(strict))
            failed.append(check.name);
    }
    if (failed.isEmpty()) {
        report->status = ModuleStatus::Accepted;
        report->error.clear();
    } else {
        report->reject((failed.size() == 1 ? QStringLiteral("failed the check ")
                                           : QStringLiteral("failed the checks "))
                       + failed.join(QStringLiteral(", ")));
    }
}

PathVerdicts::PathVerdicts(const QVector<bool> &namedFolders, bool strict)
    : m_strict(strict), m_namedFolder(namedFolders), m_good(namedFolders.size(), true),
      m_anyAccepted(namedFolders.size(), false)
{
}

// `item.named` indexes the vectors, so it must be below the size of `namedFolders`. Each flag
// changes one way only, so modules may come in any order.
void PathVerdicts::add(const Item &item, const ModuleReport &report)
{
    if (report.accepted())
        m_anyAccepted[item.named] = true;
    else if (item.unreachable
             || (report.status == ModuleStatus::Rejected
                 && (!m_namedFolder.at(item.named) || report.blockModule || m_strict)))
        m_good[item.named] = false;
}

bool PathVerdicts::allGood() const
{
    bool allGood = true;
    // A folder with only skipped files keeps `m_good` true, yet fails for want of an accepted one.
    for (int i = 0; i < m_good.size(); ++i)
        allGood = allGood && m_good.at(i) && (!m_namedFolder.at(i) || m_anyAccepted.at(i));
    return allGood;
}
