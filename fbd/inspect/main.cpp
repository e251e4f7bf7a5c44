// fbd-inspect: loads block modules the way the editor does and shows what it would see.

#include "cli/availablecpus.h"
#include "cli/orchestration.h"
#include "inspection/checks.h"
#include "inspection/inspectoptions.h"
#include "process/workerprocess.h"
#include "worker/workermain.h"

#include <QtCore/qcommandlineparser.h>
#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qregularexpression.h>
#include <QtCore/qtextstream.h>
#include <QtCore/qtranslator.h>
#include <QtGui/qguiapplication.h>

#include <algorithm>
#include <memory>

namespace {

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

// Qt's platform start-up speaks of the session it runs in (no XDG_RUNTIME_DIR, say);
// nothing of that concerns the user of a checking tool.
QtMessageHandler previousHandler = nullptr;
void quietHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

// Blocks' icons and drawing need QtGui's application, with a platform; a supervisor that
// draws nothing does without, and starts faster.
bool needsGuiApplication(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--")
            break;
        if (argument == "--worker" || argument == "--in-process" || argument == "--render"
            || argument.startsWith("--render="))
            return true;
    }
    return false;
}

bool isWorker(int argc, char *argv[])
{
    return argc > 1 && qstrcmp(argv[1], "--worker") == 0;
}

// Where `cmake --install` puts the modules' translations, seen from this program.
QString installedTranslationsDir()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QStringLiteral(FBD_TRANSLATIONS_FROM_BINDIR));
}

} // namespace

int main(int argc, char *argv[])
{
    // A plain worker's keeper stays out of everything that follows.
    if (argc > 2 && isWorker(argc, argv) && qstrcmp(argv[2], "--keeper") == 0)
        keeperMain();
    std::unique_ptr<QCoreApplication> app;
    if (needsGuiApplication(argc, argv)) {
        // The tool never opens a window; it must run where there is no display.  A worker
        // draws nothing but icons, which the lighter platform serves as well.
        // Windows' offscreen platform finds no fonts to draw with: there the run draws on
        // the windows platform, whatever QT_QPA_PLATFORM says; it opens no window either.
#ifdef Q_OS_WIN
        if (!isWorker(argc, argv))
            qputenv("QT_QPA_PLATFORM", "windows");
#endif
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", isWorker(argc, argv) ? "minimal" : "offscreen");
        previousHandler = qInstallMessageHandler(quietHandler);
        app.reset(new QGuiApplication(argc, argv));
        qInstallMessageHandler(previousHandler);
    } else {
        app.reset(new QCoreApplication(argc, argv));
    }
    QCoreApplication::setApplicationName(QStringLiteral("fbd-inspect"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FBD_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loads function block modules the way the editor does, each in a worker process, and\n"
        "checks what the editor relies on: metadata, root block, ports, \"_ShowName\", icon,\n"
        "further blocks. A PATH is a module or a folder of modules."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption jsonOption(QStringLiteral("json"),
        QStringLiteral("Write the report as one JSON document."));
    const QCommandLineOption junitOption(QStringLiteral("junit"),
        QStringLiteral("Also write the report as JUnit XML into <file>."), QStringLiteral("file.xml"));
    const QCommandLineOption strictOption(QStringLiteral("strict"),
        QStringLiteral("Warnings fail, and so does a library in a named folder that is no good module."));
    const QCommandLineOption allowOption(QStringLiteral("allow"),
        QStringLiteral("Let the warnings of <check> fail nothing, even under --strict; they are\n"
                       "still reported. Repeatable."),
        QStringLiteral("check"));
    const QCommandLineOption recursiveOption(QStringLiteral("recursive"),
        QStringLiteral("Search the subfolders of a named folder too."));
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
        QStringLiteral("Install each module's own <module>_<name>.qm, found beside the module,\n"
                       "in the installed translations folder or in a --translation-dir."),
        QStringLiteral("name"));
    const QCommandLineOption translationDirOption(QStringLiteral("translation-dir"),
        QStringLiteral("Look for --locale's translations in <dir> too. Repeatable."),
        QStringLiteral("dir"));
    const QCommandLineOption createOption(QStringLiteral("create"),
        QStringLiteral("Create <n> further blocks through the meta-object, check and delete them."),
        QStringLiteral("n"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
        QStringLiteral("Give up on a module after <seconds> (default 30)."), QStringLiteral("seconds"),
        QStringLiteral("30"));
    const QCommandLineOption inProcessOption(QStringLiteral("in-process"),
        QStringLiteral("Load the modules in this process, for debugging one under a debugger:\n"
                       "a module that crashes or hangs then takes the tool with it."));
    const QCommandLineOption editorQtOption(QStringLiteral("editor-qt"),
        QStringLiteral("Judge each module by the plug-in loader of the editor's Qt <version>\n"
                       "(e.g. 5.9.2): the check editor-qt."),
        QStringLiteral("version"));
    const QCommandLineOption editorDebugOption(QStringLiteral("editor-debug"),
        QStringLiteral("With --editor-qt: the editor is a debug build (on) or a release build\n"
                       "(off); its loader then refuses modules of the other kind on any platform."),
        QStringLiteral("on|off"));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"),
        QStringLiteral("Inspect with up to <n> workers at once (default: the number of CPUs\n"
                       "this process may run on). The report is the same for every <n>."),
        QStringLiteral("n"));
    const QCommandLineOption noSandboxOption(QStringLiteral("no-sandbox"),
        QStringLiteral("Run the workers without the sandbox: a module can then reach\n"
                       "everything the user can."));
    // The worker's own options, between it and its supervisor.
    QCommandLineOption workerOption(QStringLiteral("worker"));
    workerOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption keeperOption(QStringLiteral("keeper"));
    keeperOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption stageFileOption(QStringLiteral("stage-file"), QString(), QStringLiteral("file"));
    stageFileOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption stageFdOption(QStringLiteral("stage-fd"), QString(), QStringLiteral("n"));
    stageFdOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption withIconsOption(QStringLiteral("with-icons"));
    withIconsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({jsonOption, junitOption, strictOption, allowOption, recursiveOption,
                       renderOption, scaleOption, translationOption, localeOption, translationDirOption,
                       createOption, timeoutOption, jobsOption, editorQtOption, editorDebugOption, inProcessOption, noSandboxOption, workerOption,
                       keeperOption, stageFileOption, stageFdOption, withIconsOption});
    parser.addPositionalArgument(QStringLiteral("path"),
                                 QStringLiteral("Block module or folder of modules."),
                                 QStringLiteral("PATH..."));
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(AllAccepted);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    InspectOptions options;
    if (parser.isSet(createOption)
        && !parseCount(parser.value(createOption), 1, 10000000, &options.createCount))
        return usageError(QStringLiteral("--create takes a whole number from 1 to 10000000"));
    options.locale = parser.value(localeOption);
    // The name becomes part of a file name: nothing that could lead elsewhere.
    static const QRegularExpression localeName(QStringLiteral("^[A-Za-z0-9]+([_@.-][A-Za-z0-9]+)*$"));
    if (parser.isSet(localeOption) && !localeName.match(options.locale).hasMatch())
        return usageError(QStringLiteral("--locale takes a locale name such as en or en_US"));
    options.translationDirs << installedTranslationsDir() << parser.values(translationDirOption);
    options.translationFiles = parser.values(translationOption);

    for (const QString &file : qAsConst(options.translationFiles)) {
        QTranslator translation;
        if (!translation.load(file))
            return usageError(QStringLiteral("cannot load the translation ") + file);
    }

    if (parser.isSet(workerOption)) {
        StageSource stages;
        stages.file = parser.value(stageFileOption);
        if (parser.isSet(stageFdOption))
            stages.descriptor = parser.value(stageFdOption).toInt();
        return workerMain(options, stages, parser.isSet(withIconsOption));
    }

    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return usageError(QStringLiteral("no module or folder given"));
    int scale = 2;
    if (!parseCount(parser.value(scaleOption), 1, 16, &scale))
        return usageError(QStringLiteral("--scale takes a whole number from 1 to 16"));
    if (parser.isSet(scaleOption) && !parser.isSet(renderOption))
        return usageError(QStringLiteral("--scale applies to --render only"));
    int timeout = 30;
    if (!parseCount(parser.value(timeoutOption), 1, 86400, &timeout))
        return usageError(QStringLiteral("--timeout takes a whole number of seconds from 1 to 86400"));
    int jobs = availableCpus();
    if (parser.isSet(jobsOption) && !parseCount(parser.value(jobsOption), 1, 1024, &jobs))
        return usageError(QStringLiteral("--jobs takes a whole number from 1 to 1024"));
    EditorQt editor;
    if (parser.isSet(editorQtOption) && !EditorQt::parse(parser.value(editorQtOption), &editor.version))
        return usageError(QStringLiteral("--editor-qt takes a Qt version such as 5.9.2"));
    if (parser.isSet(editorDebugOption)) {
        const QString debug = parser.value(editorDebugOption);
        if (!parser.isSet(editorQtOption))
            return usageError(QStringLiteral("--editor-debug applies to --editor-qt only"));
        if (debug != QLatin1String("on") && debug != QLatin1String("off"))
            return usageError(QStringLiteral("--editor-debug takes on or off"));
        editor.debug = debug == QLatin1String("on") ? EditorQt::Debug::On : EditorQt::Debug::Off;
    }
    RunOptions run;
    run.jobs = jobs;
    run.editor = editor;
    run.inspect = options;
    run.paths = paths;
    run.json = parser.isSet(jsonOption);
    run.strict = parser.isSet(strictOption);
    run.allowed = parser.values(allowOption);
    for (const QString &check : qAsConst(run.allowed)) {
        if (!Checks::warningNames().contains(check))
            return usageError(QStringLiteral("--allow takes a check that warns: ")
                              + Checks::warningNames().join(QStringLiteral(", ")));
    }
    run.recursive = parser.isSet(recursiveOption);
    run.inProcess = parser.isSet(inProcessOption);
    run.sandbox = !parser.isSet(noSandboxOption);
    run.timeoutSeconds = timeout;
    run.junitFile = parser.value(junitOption);
    run.renderFile = parser.value(renderOption);
    run.scale = scale;
    for (const QString &file : qAsConst(options.translationFiles))
        run.workerArguments << QStringLiteral("--translation") << QFileInfo(file).absoluteFilePath();
    if (!options.locale.isEmpty())
        run.workerArguments << QStringLiteral("--locale") << options.locale;
    const QStringList translationDirs = parser.values(translationDirOption);
    for (const QString &dir : translationDirs)
        run.workerArguments << QStringLiteral("--translation-dir") << QFileInfo(dir).absoluteFilePath();
    if (parser.isSet(renderOption))
        run.workerArguments << QStringLiteral("--with-icons");
    if (options.createCount > 0)
        run.workerArguments << QStringLiteral("--create") << QString::number(options.createCount);
    return orchestrateRun(run);
}
