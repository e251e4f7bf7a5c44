/*
 * Finds the GUI library relative to the running program, loads it and keeps the table of functions
 * it hands out. load() does the work and remembers a table that passed the version check; parts()
 * only returns that table, so it gives null until load() has succeeded. A failed load is not
 * remembered, and the next call tries again.
 */
#include "gui/guilibrary.h"

#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qlibrary.h>
#include <QtCore/qtextstream.h>

#ifdef Q_OS_WIN
#  include <qt_windows.h>
#endif

namespace {

const GuiParts *loaded = nullptr;

// This program's folder, as QCoreApplication::applicationDirPath() would say once there
// is an application.
QString programFolder()
{
#ifdef Q_OS_WIN
    wchar_t name[32768];
    const DWORD length = GetModuleFileNameW(nullptr, name, DWORD(sizeof name / sizeof name[0]));
    return QFileInfo(QString::fromWCharArray(name, int(length))).absolutePath();
#else
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
#endif
}

} // namespace

QString GuiLibrary::path()
{
    // Worked out on the first call and kept for later ones.
    static const QString file = QDir::cleanPath(programFolder() + QLatin1Char('/')
                                                + QStringLiteral(FBD_GUI_LIBRARY_FROM_BINDIR));
    return file;
}

const GuiParts *GuiLibrary::load()
{
    if (loaded)
        return loaded;
    // QLibrary's destructor does not unload, so the table stays valid after this object is gone.
    QLibrary library(path());
    const auto entry = reinterpret_cast<GuiPartsEntry>(library.resolve(FBD_GUI_PARTS_ENTRY));
    if (!entry) {
        QTextStream(stderr) << "fbd-inspect: cannot load " << QDir::toNativeSeparators(path()) << ": "
                            << library.errorString() << '\n';
        return nullptr;
    }
    const GuiParts *const parts = entry();
    // Compared before the other entries are used, since their signatures are those of one build.
    if (qstrcmp(parts->version, FBD_VERSION) != 0) {
        QTextStream(stderr) << "fbd-inspect: " << QDir::toNativeSeparators(path()) << " is of version "
                            << parts->version << ", not " << FBD_VERSION << '\n';
        return nullptr;
    }
    loaded = parts;
    return loaded;
}

const GuiParts *GuiLibrary::parts()
{
    return loaded;
}
