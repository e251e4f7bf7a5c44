/*
 * Maps each Stage to a key and to a phrase, in switches without a default, so that a compiler
 * warning about unhandled enumerators points out a stage added without its text.
 */
#include "model/modulereport.h"

#include <QtCore/qstringlist.h>

QString stageKey(Stage stage)
{
    switch (stage) {
    // Falls through to the null string below, so no stage has an empty key, while stagePhrase()
    // still has a word for it.
    case Stage::None: break;
    case Stage::Metadata: return QStringLiteral("metadata");
    case Stage::Attach: return QStringLiteral("attach");
    case Stage::RootBlock: return QStringLiteral("root-block");
    case Stage::ReadBlock: return QStringLiteral("read-block");
    case Stage::Create: return QStringLiteral("create");
    case Stage::Unload: return QStringLiteral("unload");
    }
    return QString();
}

QString stagePhrase(Stage stage)
{
    switch (stage) {
    case Stage::None: return QStringLiteral("starting");
    case Stage::Metadata: return QStringLiteral("reading its metadata");
    case Stage::Attach:
        return QStringLiteral("attaching the library and running its static initialisers");
    case Stage::RootBlock: return QStringLiteral("building its root block");
    case Stage::ReadBlock: return QStringLiteral("reading the block");
    case Stage::Create: return QStringLiteral("creating further blocks");
    case Stage::Unload: return QStringLiteral("unloading it");
    }
    // Reached only by a value outside the enumerators, since every case above returns.
    return QString();
}
