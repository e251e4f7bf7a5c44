#ifndef EDITORQT_H
#define EDITORQT_H

#include "model/modulereport.h"

#include <QtCore/qstring.h>

// The editor's own Qt, whose plug-in loader refuses a module before any of its code runs:
// built with another major version or a newer minor one, metadata in a form that Qt cannot
// read yet (CBOR before Qt 5.13), and on Windows a debug build where the editor is a
// release build or the other way round.
struct EditorQt
{
    enum class Debug { Unsaid, On, Off };

    int version = 0;             // QT_VERSION's form, 0x050902; 0: not given
    Debug debug = Debug::Unsaid; // --editor-debug; unsaid: a release build, judged on Windows only

    // "5.9.2" → 0x050902; false for anything else than three numbers up to 255.
    static bool parse(const QString &text, int *version);

    // The check `editor-qt`: this Qt's loader rules on the module's metadata as the file
    // holds it, or "skipped" when the run names no editor Qt.
    void check(ModuleReport *report) const;
};

#endif // EDITORQT_H
