#ifndef TRANSLATIONS_H
#define TRANSLATIONS_H

#include <QtCore/qstring.h>
#include <QtCore/qstringlist.h>

// Where a module's own translation lies: what the worker installs, and what the sandbox
// lets it read.
namespace Translations {

// The translation file for the module at `modulePath` and `locale`, looked for beside
// the module and then in `dirs`; "en_US" falls back to "en".  Empty when none exists;
// `lookedFor` then says which files were looked for, and where.
QString find(const QString &modulePath, const QString &locale, const QStringList &dirs,
             QString *lookedFor = nullptr);

} // namespace Translations

#endif // TRANSLATIONS_H
