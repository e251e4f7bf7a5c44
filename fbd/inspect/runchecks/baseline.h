#ifndef BASELINE_H
#define BASELINE_H

#include "model/modulereport.h"

#include <QtCore/qhash.h>
#include <QtCore/qset.h>
#include <QtCore/qstring.h>
#include <QtCore/qstringlist.h>

// The --json report of an earlier run (a module's previous release, say), against which
// each module of this run is held: a diagram saved with the earlier module names its
// block by the type identifier and connects its ports by name, position and data type,
// so a change to any of them breaks it.  The file is outside input: every value is
// checked for its type before it is used.
class Baseline
{
public:
    // What the earlier report said of one block.
    struct Module
    {
        QString className; // the metadata's
        QString showName;
        bool hasPropertyShowName = false;
        QString propertyShowName;
        QVector<PortInfo> inputs;
        QVector<PortInfo> outputs;
        QList<QSize> iconSizes;
        bool hasTranslation = false;
    };

    // Reads the report in `file`; false, with the reason in *error, for a file that cannot
    // be read or is no such report.
    bool load(const QString &file, QString *error);
    bool given() const { return m_given; }
    QString file() const { return m_file; }
    // Whether a pass names the changes that break nothing (a new port, another display
    // name); else it says nothing, as a test run in each locale would say the same again.
    void tellChanges(bool tell) { m_tellChanges = tell; }

    // The check `baseline`: fail for a change that breaks saved diagrams, pass (the
    // changes that do not, told) otherwise, skipped when the baseline lacks the module or
    // none was given.
    void check(ModuleReport *report);

    // The type identifiers of the baseline's modules that no module of the run matched:
    // the check fails for the run with each of them, unless --allow baseline.
    QStringList unmatched() const;
    // What the run's failure says of one of them: what saved diagrams lose, and the fix.
    static QString unmatchedMessage(const QString &type);

private:
    bool m_given = false;
    QString m_file;
    bool m_tellChanges = false;
    QHash<QString, Module> m_modules; // by type identifier
    QStringList m_order;              // the type identifiers, as the file lists them
    QSet<QString> m_matched;
};

#endif // BASELINE_H
