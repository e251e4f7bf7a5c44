#ifndef INSPECTOPTIONS_H
#define INSPECTOPTIONS_H

#include <QtCore/qstringlist.h>

// What the command line asks of the inspection of each module, in either process.
struct InspectOptions
{
    QString locale;               // install each module's <base name>_<locale>.qm
    QStringList translationDirs;  // where to look for it after the module's own folder
    QStringList translationFiles; // installed before any block exists
    int createCount = 0;          // --create: blocks to create through the meta-object
};

#endif // INSPECTOPTIONS_H
