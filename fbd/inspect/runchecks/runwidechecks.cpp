/*
 * Remembers which path first gave each type identifier, so the order of calls decides which module
 * passes and which fails.
 */
#include "runchecks/runwidechecks.h"

void RunWideChecks::check(ModuleReport *report)
{
    // A report skipped here gets no result and claims no identifier.
    if (!report->hasBlock || report->stage != Stage::None)
        return;
    const QString type = report->block.typeName;
    const auto first = m_firstPath.constFind(type);
    if (first != m_firstPath.cend()) {
        report->addCheck(QStringLiteral("unique-type"), CheckResult::Fail,
                         QStringLiteral("the type identifier \"") + type
                         + QStringLiteral("\" is already given by ") + *first);
        // The first path stays: a third duplicate names the first module, not the second.
        return;
    }
    m_firstPath.insert(type, report->path);
    report->addCheck(QStringLiteral("unique-type"), CheckResult::Pass);
}
