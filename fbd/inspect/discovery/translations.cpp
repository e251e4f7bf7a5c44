/*
 * Builds the file names a module's translation could have, from the module's base name and ever
 * shorter forms of the locale, and returns the first that is a file.
 */
#include "discovery/translations.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>

#include <algorithm>

namespace Translations {

QString find(const QString &modulePath, const QString &locale, const QStringList &dirs,
             QString *lookedFor)
{
    const QFileInfo module(modulePath);
    QString base = module.completeBaseName();
#ifndef Q_OS_WIN
    // "libfoo.so" and "foo.so" thus both look for "foo_de.qm".
    if (base.startsWith(QLatin1String("lib")))
        base.remove(0, 3);
#endif
    // As QTranslator::load(QLocale, ...) falls back: "de_CH" → "de".
    QStringList names;
    for (QString name = locale; !name.isEmpty();) {
        names.append(name);
        const int cut = std::max({name.lastIndexOf(QLatin1Char('_')), name.lastIndexOf(QLatin1Char('-')),
                                  name.lastIndexOf(QLatin1Char('.')), name.lastIndexOf(QLatin1Char('@'))});
        // "de_CH.UTF-8" gives itself, "de_CH.UTF", "de_CH" and "de"; with no separator left, cut
        // is -1 and the emptied name ends the loop.
        name.truncate(std::max(cut, 0));
    }
    QStringList where{module.absolutePath()};
    where += dirs;
    // The name is the outer loop, so "de_CH" in the last folder wins over "de" beside the module.
    for (const QString &name : qAsConst(names)) {
        for (const QString &dir : qAsConst(where)) {
            const QString candidate = QDir(dir).filePath(base + QLatin1Char('_') + name
                                                         + QStringLiteral(".qm"));
            if (QFileInfo(candidate).isFile())
                return QFileInfo(candidate).absoluteFilePath();
        }
    }
    if (lookedFor) {
        QStringList files;
        for (const QString &name : qAsConst(names))
            files << base + QLatin1Char('_') + name + QStringLiteral(".qm");
        *lookedFor = files.join(QStringLiteral(", ")) + QStringLiteral(" in ")
            + where.join(QStringLiteral(", "));
    }
    return QString();
}

} // namespace Translations
