/*
 * Judges whether an editor built with a given Qt version would load a module. parse turns a
 * version text into one int with a byte each for major, minor and patch, the form in which check
 * compares it with the module's own Qt version. check also looks at the metadata format and the
 * debug flag, gathers what stands against loading into a single message and hands it to the
 * report. A version of 0 stands for none given.
 */
#include "runchecks/editorqt.h"

#include <QtCore/qregularexpression.h>
#include <QtCore/qstringlist.h>

namespace {

// Qt releases from 5.13 on write CBOR metadata, which earlier loaders find no plug-in in.
const int firstCborQt = 0x050d00;

int majorOf(int version) { return (version >> 16) & 0xff; }
int minorOf(int version) { return (version >> 8) & 0xff; }

QString versionText(int version)
{
    return QString::number(majorOf(version)) + QLatin1Char('.') + QString::number(minorOf(version))
        + QLatin1Char('.') + QString::number(version & 0xff);
}

QString minorText(int version)
{
    return QString::number(majorOf(version)) + QLatin1Char('.') + QString::number(minorOf(version));
}

} // namespace

bool EditorQt::parse(const QString &text, int *version)
{
    // "5.9" is 5.9.0, as Qt's own version numbers go.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})(?:\\.([0-9]{1,3}))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        // A part has one byte in the packed form, so 256 to 999, which the pattern lets through,
        // are refused; 5.12.8 becomes 0x050c08. *version is untouched on false.
        parts[i] = match.captured(i + 1).toInt(); // 0 for a patch level not given
        if (parts[i] > 255)
            return false;
    }
    *version = (parts[0] << 16) | (parts[1] << 8) | parts[2];
    return true;
}

void EditorQt::check(ModuleReport *report) const
{
    if (!report->hasMetaData || !report->blockModule)
        return;
    const QString name = QStringLiteral("editor-qt");
    if (version == 0) {
        report->addCheck(name, CheckResult::Skipped, QStringLiteral("no --editor-qt given"));
        return;
    }
    const int module = report->qtVersionNumber;
    const QString editorText = QStringLiteral("the editor's Qt ") + versionText(version);
    const QString range = QStringLiteral(" loads modules built with Qt ")
        + QString::number(majorOf(version)) + QStringLiteral(".0 to ") + minorText(version);
    const QString advice = QStringLiteral("build it against Qt ") + minorText(version);
    QStringList problems;
    // The patch level plays no part: an editor on 5.9.0 takes a module built with 5.9.7, but not
    // one built with 5.12.0 or 6.2.0.
    if (majorOf(module) != majorOf(version) || minorOf(module) > minorOf(version)) {
        // The loader's own words: "The plugin '...' uses incompatible Qt library. (5.15.0) [release]"
        problems << QStringLiteral("built with Qt ") + minorText(module) + QStringLiteral("; ")
                        + editorText + range + QStringLiteral(" (\"uses incompatible Qt library. (")
                        + versionText(module) + QStringLiteral(") [")
                        + (report->debug ? QStringLiteral("debug") : QStringLiteral("release"))
                        + QStringLiteral("]\")");
    }
    // Tested apart from the version, so a CBOR module built with 5.15.0 gets both problems against
    // an editor on 5.9.0.
    if (report->metadataFormat == QLatin1String("cbor") && version < firstCborQt)
        problems << QStringLiteral("its metadata is CBOR, which Qt reads from 5.13 on: ")
                        + editorText + QStringLiteral(" finds no plug-in in it");
    QString message = problems.join(QStringLiteral("; "));
    if (!message.isEmpty())
        message += QStringLiteral(": ") + advice;

    // Qt's loader compares the debug flag on Windows only.  A module whose metadata was
    // read here is a library of this platform.
#ifdef Q_OS_WIN
    const bool windowsModule = true;
#else
    const bool windowsModule = false;
#endif
    const bool editorDebug = debug == Debug::On;
    // Off Windows the flags are compared only if the editor's build was stated. On Windows an
    // unsaid build counts as release, since editorDebug is true for Debug::On alone.
    if ((debug != Debug::Unsaid || windowsModule) && report->debug != editorDebug) {
        if (!message.isEmpty())
            message += QStringLiteral("; ");
        message += (report->debug ? QStringLiteral("built in debug, and ") : QStringLiteral("built in release, and "))
            + editorText + (editorDebug ? QStringLiteral(" is a debug build") : QStringLiteral(" is a release build"))
            + QStringLiteral(" (\"Cannot mix debug and release libraries.\"): build it in ")
            + (editorDebug ? QStringLiteral("debug") : QStringLiteral("release"));
    }
    // The message is empty here when nothing stands against loading.
    report->judge(name, CheckResult::Fail, message);
}
