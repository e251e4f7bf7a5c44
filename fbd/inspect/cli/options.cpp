#include "cli/options.h"

#include "discovery/paths.h"
#include "inspection/checks.h"
#include "supervisor/availablecpus.h"

#include <QtCore/qcommandlineparser.h>
#include <QtCore/qcoreapplication.h>
#include <QtCore/qdir.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qregularexpression.h>
#include <QtCore/qtextstream.h>
#include <QtCore/qtranslator.h>

#include <cerrno>



namespace {

// One option of the command line, as --help lists it, in this order.  A description
// breaks its lines only between sentences ("\n"): Qt wraps the rest at its own width, and
// a break of ours within a sentence would leave a short line in the middle of it.
struct OptionSpec
{
    // Values looks options up by this exact spelling, without the dashes. A name asked for but not
    // in the table reads as not set, with a warning from Qt.
    const char *name;
    const char *description; // empty: hidden, one between a worker and its supervisor
    const char *valueName;   // empty: the option takes no value
    // Returned by value() when the option is absent, while isSet() stays false. It goes through
    // the same parsing and range check as a user's text, so it must be valid itself.
    const char *defaultValue;
};

const OptionSpec optionTable[] = {
    {"json", "Write the report as one JSON document.", "", ""},
    {"junit", "Also write the report as JUnit XML into <file>.", "file.xml", ""},
    {"strict", "Warnings fail, and so does a library in a named folder that is no good module.",
     "", ""},
    {"allow",
     "Let the warnings of <check> fail nothing, even under --strict; they are "
     "still reported.\nRepeatable.",
     "check", ""},
    {"recursive", "Search the subfolders of a named folder too.", "", ""},
    {"render", "Draw every accepted block, as the editor's canvas would, into <file>.", "file.png",
     ""},
    {"scale", "Scale of the drawing, 1 to 16 (default 2).", "n", "2"},
    {"translation", "Install the translation <file> before any block is created. Repeatable.",
     "file.qm", ""},
    {"locale",
     "Install each module's own <module>_<name>.qm, found beside the module, "
     "in the installed translations folder or in a --translation-dir.",
     "name", ""},
    {"translation-dir", "Look for --locale's translations in <dir> too. Repeatable.", "dir", ""},
    {"create", "Create <n> further blocks through the meta-object, check and delete them.", "n",
     ""},
    {"timeout", "Give up on a module after <seconds> (default 30).", "seconds", "30"},
    {"jobs",
     "Inspect with up to <n> workers at once (default: the number of CPUs "
     "this process may run on).\nThe report is the same for every <n>.",
     "n", ""},
    {"editor-qt",
     "Judge each module by the plug-in loader of the editor's Qt <version> "
     "(e.g. 5.9.2; 5.9 is 5.9.0): the check editor-qt.",
     "version", ""},
    {"editor-debug",
     "With --editor-qt: the editor is a debug build (on) or a release build "
     "(off); its loader then refuses modules of the other kind on any platform.",
     "on|off", ""},
    {"baseline",
     "Hold each module against the --json report of an earlier run in <file> (e.g. of its "
     "previous release): the check baseline fails a port removed, renamed, reordered or "
     "retyped, or another class, for the same type, and the run fails for a type of <file> "
     "that no module of the run gives (unless --allow baseline).",
     "file.json", ""},
    {"baseline-changes",
     "With --baseline: the check baseline names the changes that break no saved diagram "
     "too (a new port, another display name or icon).",
     "", ""},
    {"beside",
     "The modules of <dir> are loaded by the editor beside those named: they are inspected "
     "first, unreported, and unique-type fails a module of a type one of them gives (but "
     "for a file of the same name, which the named one replaces when installed).\nRepeatable.",
     "dir", ""},
    {"memory-limit",
     "Give each module at most <size> of memory (default 4G; K, M and G are binary "
     "units); a module that needs more is rejected.",
     "size", "4G"},
    {"in-process",
     "Load the modules in this process, for debugging one under a debugger: "
     "a module that crashes or hangs then takes the tool with it.",
     "", ""},
    {"no-sandbox",
     "Run the workers without the sandbox: a module can then reach "
     "everything the user can.",
     "", ""},
    {"tmp-size",
     "The size of the sandbox's /tmp, and of its /dev/shm: bytes, or with K, M, G or T "
     "(default 256M).",
     "size", "256M"},
    {"pass-env",
     "Give the workers the variable <name> of this environment as it is: they are given "
     "none of it but what Qt, the locale, the time zone, the sanitizers, the loader and "
     "fontconfig read.\nRepeatable.",
     "name", ""},
    // The worker's own options, between it and its supervisor.
    {"worker", "", "", ""},
    {"subreaper", "", "", ""},
    {"stage-file", "", "file", ""},
    {"stage-fd", "", "n", ""},
    {"with-icons", "", "", ""},
    {"landlock", "", "abi", ""},
    {"seccomp", "", "", ""},
    {"readable", "", "path", ""},
    {"scratch", "", "dir", ""},
    {"namespaces", "", "", ""},
    {"task-limit", "", "n", ""},
    {"cpu-limit", "", "seconds", ""},
    {"cpu", "", "n", ""},
};

// An empty value name makes the option a switch, and an empty default leaves it without any
// default value.
QCommandLineOption optionOf(const OptionSpec &spec)
{
    QCommandLineOption option(QLatin1String(spec.name), QString::fromUtf8(spec.description),
                              QLatin1String(spec.valueName), QLatin1String(spec.defaultValue));
    // Hidden options are still parsed like the others; they are only left out of the --help text.
    if (!*spec.description)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

void describe(QCommandLineParser *parser)
{
    parser->setApplicationDescription(QStringLiteral(
        "Loads function block modules the way the editor does, each in a worker process, and\n"
        "checks what the editor relies on: metadata, root block, ports, \"_ShowName\", icon,\n"
        "further blocks. A PATH is a module or a folder of modules.\n"
        "In full: man fbd-inspect, and docs/inspect.md beside the sources' README.md."));
    parser->addHelpOption();
    parser->addVersionOption();
    QList<QCommandLineOption> options;
    for (const OptionSpec &spec : optionTable)
        options << optionOf(spec);
    parser->addOptions(options);
    parser->addPositionalArgument(QStringLiteral("path"),
                                  QStringLiteral("Block module or folder of modules."),
                                  QStringLiteral("PATH..."));
}

// The command line's values, by the names of the table.
class Values
{
public:
    explicit Values(const QCommandLineParser &parser) : m_parser(parser) {}
    bool isSet(const char *name) const { return m_parser.isSet(QLatin1String(name)); }
    // The last value when the option is repeated, the table's default when it is absent, and an
    // empty text when there is neither.
    QString value(const char *name) const { return m_parser.value(QLatin1String(name)); }
    // Every value given, in command line order; for the repeatable options.
    QStringList values(const char *name) const { return m_parser.values(QLatin1String(name)); }

private:
    // A reference, not a copy: the parser must outlive this object and have parsed before anything
    // is asked.
    const QCommandLineParser &m_parser;
};

// Says the usage error; false, for the caller to return.
bool usageError(const QString &message, int *status)
{
    QTextStream err(stderr);
    err << "fbd-inspect: " << message << "\nTry 'fbd-inspect --help'.\n";
    *status = UsageError;
    return false;
}

// A whole number from `minimum` to `maximum` of `unit` ("seconds"), or the usage error
// that names the option, what it was given and its bounds.
QString readCount(const char *option, const QString &text, int minimum, int maximum, int *value,
                  const char *unit = "")
{
    bool ok = false;
    *value = text.toInt(&ok);
    if (ok && *value >= minimum && *value <= maximum)
        return QString();
    const QString bounds = QStringLiteral("takes a whole number%1 from %2 to %3")
                               .arg(*unit ? QStringLiteral(" of ") + QLatin1String(unit) : QString())
                               .arg(minimum)
                               .arg(maximum);
    // A whole number too long for an int is out of bounds all the same, by its sign.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    const bool whole = ok || digits.match(text.trimmed()).hasMatch();
    const bool below = ok ? *value < minimum : text.trimmed().startsWith(QLatin1Char('-'));
    QString why;
    if (!whole)
        why = QStringLiteral("\"%1\" is not a whole number").arg(text);
    else
        why = below ? QStringLiteral("%1 is below the lower bound, %2").arg(text).arg(minimum)
                    : QStringLiteral("%1 is above the upper bound, %2").arg(text).arg(maximum);
    return QStringLiteral("--") + QLatin1String(option) + QLatin1Char(' ') + bounds + QStringLiteral(": ") + why;
}

// "256M", "1G", "1048576": bytes, or kibibytes and up by the letter; from `minimum`
// (`least`, as the user writes it) to 1T.  An empty text, or the usage error that names
// the option, what it was given and its bounds (`example` shows the form).
QString readSize(const char *option, const QString &text, qint64 minimum, const char *least,
                 const char *example, qint64 *bytes)
{
    const QString bounds = QStringLiteral("--") + QLatin1String(option) + QStringLiteral(" takes a size from ")
        + QLatin1String(least) + QStringLiteral(" to 1T, such as ") + QLatin1String(example)
        + QStringLiteral(", or bytes: \"") + text + QStringLiteral("\" ");
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,13})([KMGT]?)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return bounds + QStringLiteral("is not a size");
    const QString unit = match.captured(2).toUpper();
    const int shift = unit.isEmpty() ? 0 : 10 * int(QStringLiteral("KMGT").indexOf(unit) + 1);
    const qint64 number = match.captured(1).toLongLong();
    const qint64 most = qint64(1) << 40;
    if (number > (most >> shift))
        return bounds + QStringLiteral("is above the upper bound, 1T");
    *bytes = number << shift;
    if (*bytes < minimum)
        return bounds + QStringLiteral("is below the lower bound, ") + QLatin1String(least);
    return QString();
}

// Where `cmake --install` puts the modules' translations, seen from this program.
QString installedTranslationsDir()
{
    // Needs the QCoreApplication to exist, as the path starts from the program's own folder;
    // cleanPath then folds any ".." in it.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QStringLiteral(FBD_TRANSLATIONS_FROM_BINDIR));
}

// Why QTranslator::load(`name`) found nothing, which it does not say: the system's reason
// where a file of that name cannot be read, else that what is there is no translation.
QString whyNoTranslation(const QString &name)
{
    for (const QString &candidate : {name, name + QStringLiteral(".qm")}) {
        QFile file(candidate);
        if (!QFileInfo::exists(candidate))
            continue;
        if (!file.open(QIODevice::ReadOnly))
            return file.errorString();
        if (QFileInfo(candidate).isFile())
            return QStringLiteral("not a translation file (.qm)");
    }
    return qt_error_string(ENOENT);
}

// What both processes read: how each module is inspected.  An empty text, or the usage
// error.
QString readInspectOptions(const Values &values, InspectOptions *options)
{
    if (values.isSet("create")) {
        const QString error = readCount("create", values.value("create"), 1, 10000000, &options->createCount);
        if (!error.isEmpty())
            return error;
    }
    options->locale = values.value("locale");
    // The name becomes part of a file name: nothing that could lead elsewhere.
    static const QRegularExpression localeName(QStringLiteral("^[A-Za-z0-9]+([_@.-][A-Za-z0-9]+)*$"));
    if (values.isSet("locale") && !localeName.match(options->locale).hasMatch())
        return QStringLiteral("--locale takes a locale name such as en or en_US");
    // Every file and folder as the system resolves it: what the sandbox binds and the
    // worker is told of, since the worker may not start where this process did, nor see
    // the links that led there.  The installed folder each process finds for itself.
    options->translationDirs << installedTranslationsDir();
    const QStringList dirs = values.values("translation-dir");
    for (const QString &dir : dirs)
        options->translationDirs << Paths::resolvedOrAbsolute(dir);
    const QStringList files = values.values("translation");
    for (const QString &file : files) {
        QTranslator translation;
        if (!translation.load(file))
            return QStringLiteral("cannot load the translation ") + file + QStringLiteral(": ")
                + whyNoTranslation(file);
        // The file it loaded, which may be "x.qm" for "x".
        const QString loaded = Paths::translationFile(file);
        options->translationFiles << (loaded.isEmpty() ? Paths::absolute(file) : loaded);
    }
    return QString();
}

QString readEditorQt(const Values &values, EditorQt *editor)
{
    if (values.isSet("editor-qt") && !EditorQt::parse(values.value("editor-qt"), &editor->version))
        return QStringLiteral("--editor-qt takes a Qt version such as 5.9.2");
    // Without the option, editor->debug is left as it was, so "not said" stays distinct from a
    // given "on" or "off".
    if (!values.isSet("editor-debug"))
        return QString();
    const QString debug = values.value("editor-debug");
    if (!values.isSet("editor-qt"))
        return QStringLiteral("--editor-debug applies to --editor-qt only");
    if (debug != QLatin1String("on") && debug != QLatin1String("off"))
        return QStringLiteral("--editor-debug takes on or off");
    editor->debug = debug == QLatin1String("on") ? EditorQt::Debug::On : EditorQt::Debug::Off;
    return QString();
}

// How the worker is to inspect, as its options, every path resolved already.
QStringList workerArguments(const Values &values, const InspectOptions &inspect)
{
    QStringList arguments;
    for (const QString &file : qAsConst(inspect.translationFiles))
        arguments << QStringLiteral("--translation") << file;
    if (!inspect.locale.isEmpty())
        arguments << QStringLiteral("--locale") << inspect.locale;
    // The first is the installed folder, which the worker finds for itself.
    for (int i = 1; i < inspect.translationDirs.size(); ++i)
        arguments << QStringLiteral("--translation-dir") << inspect.translationDirs.at(i);
    // The worker is told only that icons are wanted; the file name and the scale stay with the
    // run, which does the drawing.
    if (values.isSet("render"))
        arguments << QStringLiteral("--with-icons");
    if (inspect.createCount > 0)
        arguments << QStringLiteral("--create") << QString::number(inspect.createCount);
    return arguments;
}

// The options that do nothing where the modules are loaded in this process.
const char *const withoutInProcess[] = {"no-sandbox", "timeout", "jobs", "memory-limit",
                                        "pass-env", "tmp-size"};

// The run's numbers and sizes; an empty text, or the first usage error.
QString readRunLimits(const Values &values, RunOptions *run)
{
    QString error = readCount("scale", values.value("scale"), 1, 16, &run->scale);
    if (error.isEmpty() && values.isSet("scale") && !values.isSet("render"))
        error = QStringLiteral("--scale applies to --render only");
    if (error.isEmpty())
        error = readCount("timeout", values.value("timeout"), 1, 86400, &run->timeoutSeconds, "seconds");
    run->jobs = availableCpus();
    if (error.isEmpty() && values.isSet("jobs"))
        error = readCount("jobs", values.value("jobs"), 1, 1024, &run->jobs);
    if (error.isEmpty())
        error = readSize("tmp-size", values.value("tmp-size"), qint64(1) << 20, "1M", "256M or 1G",
                         &run->tmpBytes);
    if (error.isEmpty())
        error = readSize("memory-limit", values.value("memory-limit"), qint64(64) << 20, "64M",
                         "512M or 4G", &run->memoryBytes);
    return error;
}

// Which checks, against what, and where the reports go; an empty text, or the first
// usage error.
QString readRunChecks(const Values &values, RunOptions *run)
{
    QString error = readEditorQt(values, &run->editor);
    if (!error.isEmpty())
        return error;
    if (values.isSet("baseline") && !run->baseline.load(values.value("baseline"), &error))
        return error;
    if (values.isSet("baseline-changes") && !values.isSet("baseline"))
        return QStringLiteral("--baseline-changes applies to --baseline only");
    run->baseline.tellChanges(values.isSet("baseline-changes"));
    run->beside = values.values("beside");
    for (const QString &dir : qAsConst(run->beside)) {
        if (!QFileInfo(dir).isDir())
            return QStringLiteral("--beside takes a folder of modules: ") + dir
                + QStringLiteral(" is none");
    }
    run->allowed = values.values("allow");
    for (const QString &check : qAsConst(run->allowed)) {
        // And baseline, whose failure for the run, a type gone, may be meant.
        if (!Checks::warningNames().contains(check) && check != QLatin1String("baseline"))
            return QStringLiteral("--allow takes a check that warns, or baseline: ")
                + Checks::warningNames().join(QStringLiteral(", "));
    }
    for (const char *file : {"junit", "render"}) {
        if (values.isSet(file) && values.value(file).isEmpty())
            return QStringLiteral("--") + QLatin1String(file)
                + QStringLiteral(" takes a file name: an empty one names no file");
    }
    run->junitFile = values.value("junit");
    run->renderFile = values.value("render");
    return QString();
}

// What only the run reads, in the order its usage errors are told: every option's value
// before the paths, so that an option that took a path for its value ("--timeout
// plugins/") is told as that.
QString readRunOptions(const Values &values, const QStringList &paths, RunOptions *run)
{
    QString error = readRunLimits(values, run);
    if (error.isEmpty())
        error = readRunChecks(values, run);
    if (!error.isEmpty())
        return error;
    run->json = values.isSet("json");
    run->strict = values.isSet("strict");
    run->recursive = values.isSet("recursive");
    run->inProcess = values.isSet("in-process");
    run->sandbox = !values.isSet("no-sandbox");
    for (const char *option : withoutInProcess) {
        if (run->inProcess && values.isSet(option))
            return QStringLiteral("--") + QLatin1String(option)
                + QStringLiteral(" does nothing with --in-process, which loads the modules in this process");
    }
    if (values.isSet("tmp-size") && !run->sandbox)
        return QStringLiteral("--tmp-size applies to the sandbox only");
    run->passedEnvironment = values.values("pass-env");
    for (const QString &name : qAsConst(run->passedEnvironment)) {
        if (name.isEmpty() || name.contains(QLatin1Char('=')) || name.contains(QChar(0)))
            return QStringLiteral("--pass-env takes the name of a variable, such as MY_SETTING");
    }
    if (paths.isEmpty())
        return QStringLiteral("no module or folder given");
    // "" is what an unset variable gives ("$PLUGIN_DIR"): it names nothing, not the
    // working folder.
    if (paths.contains(QString()))
        return QStringLiteral("an empty PATH names no module or folder");
    run->paths = paths;
    // The limits of each module's process are added by the run, which knows its own.
    run->workerArguments = workerArguments(values, run->inspect);
    return QString();
}

} // namespace

bool parseCommandLine(const QStringList &arguments, CommandLine *line, int *status)
{
    QCommandLineParser parser;
    describe(&parser);
    if (!parser.parse(arguments))
        return usageError(parser.errorText(), status);
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(AllAccepted);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const Values values(parser);
    QString error = readInspectOptions(values, &line->inspect);
    if (!error.isEmpty())
        return usageError(error, status);
    const bool worker = qgetenv(workerHandshakeVariable) == "1";
    for (const OptionSpec &spec : optionTable) {
        if (!*spec.description && !worker && values.isSet(spec.name))
            return usageError(QStringLiteral("--") + QLatin1String(spec.name)
                                  + QStringLiteral(" is fbd-inspect's own, between a run and its "
                                                   "workers: no option of a command line"),
                              status);
    }
    if (values.isSet("worker") && worker) {
        // Nothing a module reads.
        qunsetenv(workerHandshakeVariable);
        line->worker = true;
        line->stages.file = values.value("stage-file");
        if (values.isSet("stage-fd"))
            line->stages.descriptor = values.value("stage-fd").toInt();
        line->withIcons = values.isSet("with-icons");
        line->confinement.available.landlock = values.value("landlock").toInt();
        line->confinement.available.seccomp = values.isSet("seccomp");
        line->confinement.paths.readable = values.values("readable");
        line->confinement.paths.writable = values.values("scratch");
        line->confinement.inSandbox = values.isSet("namespaces");
        line->confinement.limits.memoryBytes = values.isSet("memory-limit") ? values.value("memory-limit").toLongLong() : 0;
        line->confinement.limits.tasks = values.value("task-limit").toInt();
        line->confinement.limits.cpuSeconds = values.value("cpu-limit").toInt();
        line->confinement.cpu = values.isSet("cpu") ? values.value("cpu").toInt() : -1;
        return true;
    }
    line->run.inspect = line->inspect;
    error = readRunOptions(values, parser.positionalArguments(), &line->run);
    if (!error.isEmpty())
        return usageError(error, status);
    return true;
}
