// The checks of inspection/checks.h that need only a report, which the run makes too (on
// a report from its worker) and names (--allow): apart from those that read a block,
// which need QtGui (gui/guiparts.h).
#include "inspection/checks.h"

namespace Checks {

QStringList warningNames()
{
    return {QStringLiteral("show-name-order"), QStringLiteral("port-naming"),
            QStringLiteral("icon-image"), QStringLiteral("icon-path"),
            QStringLiteral("icon-size"), QStringLiteral("translation"),
            QStringLiteral("icon-unregistered"), QStringLiteral("release-build"),
            QStringLiteral("exports")};
}

void checkLeftBehind(const QString &found, ModuleReport *report)
{
    // A module that never got as far as running code has nothing to leave.
    if (found.isEmpty() && !report->hasBlock)
        return;
    report->judge(QStringLiteral("left-behind"), CheckResult::Fail, found);
    if (!found.isEmpty() && !report->hasBlock && report->stage == Stage::None)
        report->reject(QStringLiteral("left behind: ") + found);
}

} // namespace Checks
