// fbd-inspect: loads block modules the way the editor does and shows what it would see.

#include "blockrenderer.h"
#include "moduleinspector.h"
#include "report.h"

#include <QtCore/qcommandlineparser.h>
#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qtextstream.h>
#include <QtCore/qtranslator.h>
#include <QtGui/qguiapplication.h>

#include <cstdio>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

enum ExitStatus { AllAccepted = 0, SomeRejected = 1, UsageError = 2 };

int usageError(const QString &message)
{
    QTextStream err(stderr);
    err << "fbd-inspect: " << message << "\nTry 'fbd-inspect --help'.\n";
    return UsageError;
}

bool parseCount(const QString &text, int minimum, int maximum, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && *value >= minimum && *value <= maximum;
}

} // namespace

int main(int argc, char *argv[])
{
    // The tool never opens a window; it must run where there is no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fbd-inspect"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FBD_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loads function block modules the way the editor does and shows what it sees:\n"
        "metadata, root block, ports and icon. A PATH is a module or a folder of modules."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption jsonOption(QStringLiteral("json"),
        QStringLiteral("Write the report as one JSON document."));
    const QCommandLineOption renderOption(QStringLiteral("render"),
        QStringLiteral("Draw every accepted block, as the editor's canvas would, into <file>."),
        QStringLiteral("file.png"));
    const QCommandLineOption scaleOption(QStringLiteral("scale"),
        QStringLiteral("Scale of the drawing, 1 to 16 (default 2)."), QStringLiteral("n"),
        QStringLiteral("2"));
    const QCommandLineOption translationOption(QStringLiteral("translation"),
        QStringLiteral("Install the translation <file> before any block is created. Repeatable."),
        QStringLiteral("file.qm"));
    const QCommandLineOption localeOption(QStringLiteral("locale"),
        QStringLiteral("Install each module's own <module>_<name>.qm, found beside the module\n"
                       "or in the build's translations folder."),
        QStringLiteral("name"));
    const QCommandLineOption createOption(QStringLiteral("create"),
        QStringLiteral("Create <n> further blocks through the meta-object, check and delete them."),
        QStringLiteral("n"));
    parser.addOptions({jsonOption, renderOption, scaleOption, translationOption, localeOption,
                       createOption});
    parser.addPositionalArgument(QStringLiteral("path"),
                                 QStringLiteral("Block module or folder of modules."),
                                 QStringLiteral("PATH..."));
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(AllAccepted);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return usageError(QStringLiteral("no module or folder given"));

    int scale = 2;
    if (!parseCount(parser.value(scaleOption), 1, 16, &scale))
        return usageError(QStringLiteral("--scale takes a whole number from 1 to 16"));
    InspectOptions options;
    if (parser.isSet(createOption)
        && !parseCount(parser.value(createOption), 1, 10000000, &options.createCount))
        return usageError(QStringLiteral("--create takes a whole number from 1 to 10000000"));
    options.locale = parser.value(localeOption);
    options.translationDirs << QStringLiteral(FBD_BUILD_TRANSLATIONS_DIR);

    std::vector<std::unique_ptr<QTranslator>> translators;
    for (const QString &file : parser.values(translationOption)) {
        translators.emplace_back(new QTranslator);
        if (!translators.back()->load(file))
            return usageError(QStringLiteral("cannot load the translation %1").arg(file));
        QCoreApplication::installTranslator(translators.back().get());
    }

    const ModuleInspector inspector(options);
    QVector<ModuleReport> reports;
    bool allGood = true;
    for (const QString &path : paths) {
        const QVector<ModuleReport> found = inspector.inspectPath(path);
        reports += found;
        if (QFileInfo(path).isDir()) {
            allGood = allGood && std::any_of(found.cbegin(), found.cend(),
                                             [](const ModuleReport &r) { return r.accepted; });
        } else {
            allGood = allGood && found.first().accepted;
        }
    }

    if (parser.isSet(jsonOption)) {
        const QByteArray json = jsonReport(reports);
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    } else {
        const QByteArray text = textReport(reports).toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
    std::fflush(stdout);

    if (parser.isSet(renderOption)) {
        QVector<BlockInfo> blocks;
        for (const ModuleReport &r : qAsConst(reports)) {
            if (r.accepted)
                blocks.append(r.block);
        }
        const QString file = parser.value(renderOption);
        if (blocks.isEmpty()) {
            QTextStream(stderr) << "fbd-inspect: no accepted block to draw into " << file << '\n';
            allGood = false;
        } else if (!renderBlocks(blocks, scale).save(file, "PNG")) {
            QTextStream(stderr) << "fbd-inspect: cannot write " << file << '\n';
            allGood = false;
        }
    }
    return allGood ? AllAccepted : SomeRejected;
}
