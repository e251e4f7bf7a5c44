// fbd-inspect's named checks: each fixture module is caught by its check, the genuine
// module passes all of them, and the JUnit report says the same as the JSON one.

#include "inspectrun.h"

#include <QtCore/qregularexpression.h>
#include <QtCore/qtemporarydir.h>
#include <QtCore/qxmlstream.h>
#include <QtTest/qtest.h>

namespace {

// Counts the entries of a module's "checks" whose "result" is exactly the given word. A module
// without that list gives an empty array and so 0, which junit() relies on for modules that were
// lost before any check was recorded.
int count(const QJsonObject &module, const QString &result)
{
    int n = 0;
    const QJsonArray checks = module.value(QLatin1String("checks")).toArray();
    for (const QJsonValue &check : checks)
        n += check.toObject().value(QLatin1String("result")).toString() == result;
    return n;
}

// Holds one suite, or the report's totals, as readJUnit() found them. The numbers a report claims
// in its attributes are kept apart from the elements counted under it, so that a test can hold one
// against the other. For the totals only tests, failures, skipped and time are filled in; the
// element counts stay 0.
struct JUnitSuite
{
    QString name;
    // These come from the attributes, and -1 means missing or not a whole number. No real count
    // equals it, so a comparison in a test fails instead of taking an absent attribute for a zero.
    int tests = -1, failures = -1, skipped = -1;
    // These are counted while reading, one for each element met, and therefore start at 0 and not
    // at -1.
    int testCases = 0, failureElements = 0, skippedElements = 0;
    double time = -1, caseTimes = 0; // seconds: its own, and the sum of its cases'
};

// Reads a JUnit report with the structure CI systems expect, or says what is wrong.
QString readJUnit(const QByteArray &xml, QVector<JUnitSuite> *suites, JUnitSuite *total)
{
    // The reader goes through the XML as a stream, and the two helpers below look at the element
    // it stands on at that moment. They have to be called before the reader moves on, because its
    // attributes then belong to another token.
    QXmlStreamReader reader(xml);
    auto number = [&](const char *name) {
        bool ok = false;
        const int value = reader.attributes().value(QLatin1String(name)).toString().toInt(&ok);
        return ok ? value : -1;
    };
    // Gives -1 for a time that is missing, no number or negative, so one test for less than 0
    // covers all three cases.
    auto seconds = [&]() {
        bool ok = false;
        const double value = reader.attributes().value(QLatin1String("time")).toString().toDouble(&ok);
        return ok && value >= 0 ? value : -1;
    };
    // The depth tells what an element must be: 1 is the root, 2 a suite, 3 a test case and 4 what
    // a test case holds. Elements deeper than that are passed over without a complaint.
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // An end tag lowers the depth and a start tag raises it, so siblings get the same number:
        // after the first suite closes the depth is 1 again, and the next suite is at 2 like the
        // one before.
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const QStringRef name = reader.name();
        if (depth == 1) {
            if (name != QLatin1String("testsuites"))
                return QStringLiteral("the root element is not <testsuites>");
            // The totals are not refused here when an attribute is missing. They are left at -1,
            // and the callers' comparisons with the sums of the suites fail on that.
            total->tests = number("tests");
            total->failures = number("failures");
            total->skipped = number("skipped");
            total->time = seconds();
        } else if (depth == 2) {
            if (name != QLatin1String("testsuite"))
                return QStringLiteral("a child of <testsuites> is not <testsuite>");
            JUnitSuite suite;
            suite.name = reader.attributes().value(QLatin1String("name")).toString();
            suite.tests = number("tests");
            suite.failures = number("failures");
            suite.skipped = number("skipped");
            suite.time = seconds();
            // A suite's time is required here and not left to the caller, since a -1 would
            // otherwise go into the sums of times as if it were a duration.
            if (suite.time < 0)
                return QStringLiteral("a <testsuite> without a time in seconds");
            // What strict schemas ask of a suite within <testsuites>.
            static const QRegularExpression timestamp(
                QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$"));
            if (!timestamp.match(reader.attributes().value(QLatin1String("timestamp")).toString()).hasMatch())
                return QStringLiteral("a <testsuite> without a timestamp, local and without a zone");
            // Only the presence of a value is asked for. What it says differs from one machine and
            // run to the next, so nothing is compared with it.
            for (const char *attribute : {"hostname", "id", "package"}) {
                if (reader.attributes().value(QLatin1String(attribute)).isEmpty())
                    return QStringLiteral("a <testsuite> without ") + QLatin1String(attribute);
            }
            // The suite is appended as soon as its start tag is read, before its children. The
            // deeper levels add to suites->last(), which is therefore the suite that encloses them
            // and exists by the time depth 3 can be reached.
            suites->append(suite);
        } else if (depth == 3) {
            if (name != QLatin1String("testcase"))
                return QStringLiteral("a child of <testsuite> is not <testcase>");
            if (reader.attributes().value(QLatin1String("name")).isEmpty()
                || reader.attributes().value(QLatin1String("classname")).isEmpty())
                return QStringLiteral("a <testcase> without name or classname");
            // The time is read twice, here to refuse a bad one and below to add it up. Both calls
            // see the same attributes, as the reader has not moved in between.
            if (seconds() < 0)
                return QStringLiteral("a <testcase> without a time in seconds");
            ++suites->last().testCases;
            suites->last().caseTimes += seconds();
        } else if (depth == 4) {
            // A failure is the one child whose text is compared, so it is read to its end here.
            // The ends of the other two kinds are left to the loop, which lowers the depth for
            // them.
            if (name == QLatin1String("failure")) {
                ++suites->last().failureElements;
                // Its text in its body too, for those that show only that.
                const QString message = reader.attributes().value(QLatin1String("message")).toString();
                // Reading the text moves the reader on to the closing tag, which is why the
                // message attribute was copied into a string first. An element inside the failure
                // makes the reader report an error, which ends the loop and is returned below.
                if (reader.readElementText() != message)
                    return QStringLiteral("a <failure> whose body is not its message");
                // The closing tag was consumed by readElementText(), so the loop never sees it and
                // the depth is lowered by hand. Without this the depth would stay at 4, the end of
                // the test case would bring it only to 3, and the next test case would be taken at
                // 4 and refused as unexpected.
                --depth;
            } else if (name == QLatin1String("skipped"))
                ++suites->last().skippedElements;
            else if (name != QLatin1String("system-out"))
                return QStringLiteral("an unexpected <") + name.toString() + QLatin1Char('>');
        }
    }
    // Malformed or cut-off XML makes atEnd() true and ends the loop just as a whole document does.
    // Only this test tells the two apart; empty input ends up here as well.
    if (reader.hasError())
        return reader.errorString();
    // An empty string means that the structure is as expected. The callers test isEmpty() and show
    // the text otherwise.
    return QString();
}

} // namespace

// Qt Test runs each private slot as a test, and where a slot of the same name with _data exists,
// calls that first and then the test once for each row. The tests run the inspector through
// inspect() and judge its exit code, its reports and what it says on standard error. Apart from
// m_dir they share nothing, so each can be run alone.
class tst_Checks : public QObject
{
    Q_OBJECT

private slots:
    void genuineModulePasses_data();
    void genuineModulePasses();
    void fixtureCaught_data();
    void fixtureCaught();
    void allowedWarnings_data();
    void allowedWarnings();
    void classNameDiffers();
    void markOutsideMetadataSection();
    void sameTypeTwice();
    void sameTypeBeside_data();
    void sameTypeBeside();
    void createInBatches();
    void translation_data();
    void translation();
    void editorQt_data();
    void editorQt();
    void editorEraLayout();
    void baseline_data();
    void baseline();
    void baselineLacksModule_data();
    void baselineLacksModule();
    void baselineInvalid_data();
    void baselineInvalid();
    void junit_data();
    void junit();
    void showNameMissingFailsOnce_data();
    void showNameMissingFailsOnce();

private:
    // The folder that junit_data() fills and whose path its rows carry. It is a member because a
    // QTemporaryDir deletes its folder when destroyed: as a local of junit_data() it would be gone
    // before junit() ran.
    QTemporaryDir m_dir;
};

// The rows vary how the module is run, not what is expected: the test asks the same results of
// every row, so a new row must name a module that passes each check that is not skipped.
void tst_Checks::genuineModulePasses_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("fixture"); // empty: the genuine module
    QTest::newRow("default") << QStringList() << QString();
    QTest::newRow("strict") << QStringList{QStringLiteral("--strict")} << QString();
    QTest::newRow("in process, strict") << QStringList{QStringLiteral("--in-process"),
                                                       QStringLiteral("--strict")} << QString();
    // Hidden visibility without the kit's export list: the linker's own symbols (ELF's
    // _end, __bss_start, _edata) are exported, and are no fault of the module's.
    QTest::newRow("no export list, strict") << QStringList{QStringLiteral("--strict")}
                                            << "no_export_list";
}

void tst_Checks::genuineModulePasses()
{
    // QFETCH finds a column by the variable's name and type. Both must be the same as in
    // addColumn() of the _data slot, or the test fails when it is run and not when it is compiled.
    QFETCH(QStringList, options);
    QFETCH(QString, fixture);
    // UBSan's checks of dynamic types export the typeinfo they compare, hidden or not.
    if (!fixture.isEmpty() && FBD_SANITIZED)
        QSKIP("A sanitized build's module exports the typeinfo its checks compare");
    const QString path = fixture.isEmpty() ? modulePath() : fixturePath(fixture);
    // The fixture without the list does carry the linker's names.
    const QByteArray bytes = readFile(path);
    // The literal is split after \x7f because the E of ELF is a hexadecimal digit and would be
    // taken into the escape. The name is searched with a zero byte on both sides, so that it is a
    // whole string and no part of a longer one; QByteArrayLiteral keeps those zeros, where a plain
    // C string would end at the first.
    if (!fixture.isEmpty() && bytes.startsWith("\x7f" "ELF"))
        QVERIFY(bytes.contains(QByteArrayLiteral("\0__bss_start\0")));
    const InspectRun run = inspect(options << QStringLiteral("--json") << path);
    const QJsonObject module = run.onlyModule();
    const QJsonArray checks = module.value(QLatin1String("checks")).toArray();
    // The list holds skipped checks too, so its length does not depend on the options. A check
    // added to the inspector has to be counted here, and if it does not pass on the genuine
    // module, allowed for in the loop below.
    QCOMPARE(checks.size(), 20);
    for (const QJsonValue &value : checks) {
        const QJsonObject check = value.toObject();
        const QString name = check.value(QLatin1String("name")).toString();
        // A Debug build of the suite builds the module in debug too; no editor Qt and no
        // baseline are named.
        const bool debugWarning = FBD_MODULE_DEBUG && name == QLatin1String("release-build");
        // These two need something to compare with, an editor's Qt version and an earlier report,
        // and no row gives either. Skipped is therefore the exact result expected and not merely
        // tolerated.
        const bool skipped = name == QLatin1String("editor-qt") || name == QLatin1String("baseline");
        QCOMPARE(check.value(QLatin1String("result")).toString(),
                 debugWarning ? QStringLiteral("warn")
                 : skipped    ? QStringLiteral("skipped")
                              : QStringLiteral("pass"));
    }
    // In a Debug build the release-build warning stands, and the exit code then depends on the
    // row: 0 by default and 1 with --strict. The overall verdict is thus asked only of a release
    // module.
    if (!FBD_MODULE_DEBUG) {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(module.value(QLatin1String("status")).toString(), QStringLiteral("accepted"));
    }
}

// Each row names a fixture, the check that has to catch it and whether that check fails or warns.
// The result decides everything fixtureCaught() expects of the exit code and the status.
void tst_Checks::fixtureCaught_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("result");
    // The plain literals fit the QString columns because Qt Test stores a const char pointer as a
    // QString. A column of QByteArray, as in baselineInvalid_data(), needs its values spelled out
    // as such.
    QTest::newRow("constructor not invokable") << "not_invokable" << "constructor" << "fail";
    QTest::newRow("\"_ShowName\" missing") << "show_name_missing" << "show-name" << "fail";
    QTest::newRow("\"_ShowName\" not a QString") << "show_name_bytes" << "show-name" << "fail";
    QTest::newRow("\"_ShowName\" not showName()") << "show_name_differs" << "show-name" << "fail";
    QTest::newRow("\"_ShowName\" before the ports") << "show_name_early" << "show-name-order" << "warn";
    QTest::newRow("type identifier empty") << "type_empty" << "type-name" << "fail";
    QTest::newRow("type identifier changes") << "type_changes" << "type-name" << "fail";
    QTest::newRow("port name repeated") << "port_duplicate" << "port-names" << "fail";
    QTest::newRow("port name empty") << "port_empty" << "port-names" << "fail";
    QTest::newRow("data type outside EPortDataType") << "data_type" << "port-data-types" << "fail";
    QTest::newRow("created blocks differ") << "created_differ" << "created-blocks" << "fail";
    QTest::newRow("same object twice") << "same_twice" << "distinct-blocks" << "fail";
    QTest::newRow("ports not I1, I2, O1") << "port_naming" << "port-naming" << "warn";
    // The one fixture is caught by two checks, so it has a row for each. That is also why the test
    // looks up the named check and does not ask that it be the only one to object.
    QTest::newRow("icon without image") << "icon_path" << "icon-image" << "warn";
    QTest::newRow("icon not the conventional file") << "icon_path" << "icon-path" << "warn";
    QTest::newRow("icon not 30 x 30") << "icon_size" << "icon-size" << "warn";
#ifdef Q_OS_UNIX
    QTest::newRow("icon left registered") << "icon_left" << "icon-unregistered" << "warn";
#endif
    QTest::newRow("debug build") << "debug" << "release-build" << "warn";
    QTest::newRow("extra export") << "extra_export" << "exports" << "warn";
}

// Runs the inspector on the fixture three times: for the JSON report, with --strict, and for the
// text report. A failing check rejects the module with exit code 1 in any case, while a warning
// leaves it accepted with 0 until --strict is given.
void tst_Checks::fixtureCaught()
{
    QFETCH(QString, fixture);
    QFETCH(QString, check);
    QFETCH(QString, result);
    const bool fail = result == QLatin1String("fail");
    const QString path = fixturePath(fixture);

    const InspectRun run = inspect({QStringLiteral("--json"), path});
    const QJsonObject module = run.onlyModule();
    QCOMPARE(checkResult(module, check), result);
    QCOMPARE(run.exitCode, fail ? 1 : 0);
    QCOMPARE(module.value(QLatin1String("status")).toString(),
             fail ? QStringLiteral("rejected") : QStringLiteral("accepted"));
    const QJsonArray checks = module.value(QLatin1String("checks")).toArray();
    for (const QJsonValue &value : checks) {
        const QJsonObject c = value.toObject();
        // Whatever does not pass must say why. This takes in the skipped checks as well, not only
        // the one the row is about.
        if (c.value(QLatin1String("result")).toString() != QLatin1String("pass"))
            QVERIFY2(!c.value(QLatin1String("message")).toString().isEmpty(),
                     qPrintable(c.value(QLatin1String("name")).toString()));
    }

    // Every port off the convention is named, not only the first.
    if (check == QLatin1String("port-naming")) {
        const QString message = checkMessage(module, check);
        for (const char *port : {"input 1 is named \"A\"", "input 2 is named \"B\"",
                                 "output 1 is named \"Q\""})
            QVERIFY2(message.contains(QLatin1String(port)), qPrintable(message));
    }

    // The extra export is named, neither the linker's own nor Qt's entry points, and the
    // fix for the platform.
    if (check == QLatin1String("exports")) {
        const QString message = checkMessage(module, check);
        // Keeps what stands before the first "; ", the list of exported names. The names that must
        // not be listed are searched in this part alone, so that the advice after it cannot make
        // the test fail.
        const QString listed = message.section(QStringLiteral("; "), 0, 0);
        QVERIFY2(listed.contains(QLatin1String("fixture_extra_export_abi_version")), qPrintable(message));
        // The name _end is searched with a comma behind it, since the bare word could also be the
        // beginning of a longer name.
        for (const char *own : {"__bss_start", "_edata", "_end,", "qt_plugin_"})
            QVERIFY2(!listed.contains(QLatin1String(own)), qPrintable(message));
        // The advice has to suit the format of the module's file and not the system the test runs
        // on, so the file's first bytes decide which of the two is expected.
        const bool elf = readFile(path).startsWith("\x7f" "ELF");
        QVERIFY2(message.contains(elf ? QLatin1String("--version-script=") : QLatin1String("dllexport")),
                 qPrintable(message));
    }

    // Under --strict both kinds of row come to the same end, exit code 1 and a rejected module.
    // The error is only asked to contain the check's name, because a fixture caught by two checks
    // may have both named.
    const InspectRun strict = inspect({QStringLiteral("--json"), QStringLiteral("--strict"), path});
    QCOMPARE(strict.exitCode, 1);
    QCOMPARE(strict.onlyModule().value(QLatin1String("status")).toString(), QStringLiteral("rejected"));
    QVERIFY(strict.onlyModule().value(QLatin1String("error")).toString().contains(check));

    // The text report shows the check in full.
    const InspectRun text = inspect({path});
    // Ties the check's line to its layout: four spaces, the result, two spaces, the name and a
    // colon, as in "    warn  icon-size: ". The result and the name are thus shown to stand on one
    // line and not just somewhere in the text.
    QVERIFY2(text.text().contains(QStringLiteral("    ") + result + QStringLiteral("  ") + check
                                  + QStringLiteral(": ")),
             text.out.constData());
}

// The four rows cover the ways --allow can go: not given, naming the warning that occurs, naming
// another one, and naming a check that it does not accept.
void tst_Checks::allowedWarnings_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("allowed"); // release-build reported as allowed
    QTest::newRow("strict") << QStringList{QStringLiteral("--strict")} << 1 << false;
    QTest::newRow("strict, its warning allowed")
        << QStringList{QStringLiteral("--strict"), QStringLiteral("--allow"),
                       QStringLiteral("release-build")} << 0 << true;
    QTest::newRow("strict, another warning allowed")
        << QStringList{QStringLiteral("--strict"), QStringLiteral("--allow"),
                       QStringLiteral("icon-size")} << 1 << false;
    // The exit code 2 is that of a wrong command line, as opposed to 1 for a module that is turned
    // down. The third column has no bearing here, since the test ends before it would use it.
    QTest::newRow("a check that fails cannot be allowed")
        << QStringList{QStringLiteral("--allow"), QStringLiteral("class-name")} << 2 << false;
}

// --allow lets a warning through --strict, reported all the same: the debug fixture warns
// of its build and of nothing else.
void tst_Checks::allowedWarnings()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(bool, allowed);
    QTemporaryDir dir;
    const QString junit = dir.filePath(QStringLiteral("report.xml"));
    // One run writes both reports, the JSON one to standard output and the JUnit one to the file,
    // so the two are compared on the same inspection.
    const InspectRun run = inspect(options + QStringList{QStringLiteral("--json"), QStringLiteral("--junit"),
                                   junit, fixturePath(QStringLiteral("debug"))});
    QCOMPARE(run.exitCode, exitCode);
    // A refused command line leaves no module to look at, so the exit code is all there is to test
    // in that row.
    if (exitCode == 2)
        return;
    const QJsonObject check = namedCheck(run.onlyModule(), QStringLiteral("release-build"));
    QCOMPARE(check.value(QLatin1String("result")).toString(), QStringLiteral("warn"));
    // The result stays "warn" whether or not it is allowed. Only this mark beside it changes, and
    // with it whether the warning counts as a failure in the JUnit report below.
    QCOMPARE(check.value(QLatin1String("allowed")).toBool(), allowed);
    QVector<JUnitSuite> suites;
    JUnitSuite total;
    QVERIFY(readJUnit(readFile(junit), &suites, &total).isEmpty());
    QCOMPARE(total.failures, allowed ? 0 : 1);
}

// A module whose metadata names another class than its root block's: the metadata is
// changed in a copy, the same length, so the file stays sound.
void tst_Checks::classNameDiffers()
{
    QByteArray bytes = readFile(modulePath());
    // The class name may stand elsewhere in the binary too, in the class's own strings for
    // example. Finding the mark first and searching on from it gives the occurrence that belongs
    // to the metadata.
    const int marker = bytes.indexOf("QTMETADATA");
    QVERIFY(marker >= 0);
    const int name = bytes.indexOf("cmplePlugin", marker);
    // Covers two cases at once: indexOf() gives -1 when the name is not found, and that is never
    // greater than the marker's position.
    QVERIFY(name > marker);
    // Both names have 11 bytes. The length stored with the string stays right and nothing behind
    // it moves, so the module still loads and differs in this one value only.
    bytes.replace(name, 11, "cmplePlugon");
    QTemporaryDir dir;
    const QString copy = dir.filePath(QFileInfo(modulePath()).fileName());
    QVERIFY(writeFile(copy, bytes));

    const InspectRun run = inspect({QStringLiteral("--json"), copy});
    QCOMPARE(run.exitCode, 1);
    const QJsonObject module = run.onlyModule();
    // The metadata now says cmplePlugon while the block itself is still a cmplePlugin. The next
    // comparison shows that the report gives the name as the file has it and not the one taken
    // from the block.
    QCOMPARE(checkResult(module, QStringLiteral("class-name")), QStringLiteral("fail"));
    QCOMPARE(module.value(QLatin1String("metadata")).toObject().value(QLatin1String("className"))
                 .toString(), QStringLiteral("cmplePlugon"));

    // moc names a class in a namespace without it: the same class all the same.
    const QJsonObject namespaced = inspect({QStringLiteral("--json"),
                                            fixturePath(QStringLiteral("namespaced"))}).onlyModule();
    // The block's class comes with its namespace here, while the metadata has the bare name. The
    // check must compare them with the namespace set aside, or each plug-in class within a
    // namespace would fail.
    QCOMPARE(namespaced.value(QLatin1String("block")).toObject().value(QLatin1String("className"))
                 .toString(), QStringLiteral("vendor::FixtureBlock"));
    QCOMPARE(checkResult(namespaced, QStringLiteral("class-name")), QStringLiteral("pass"));
}

// A metadata mark after the end of a sound ELF file, as any data may hold one: Qt's loader
// reads the metadata section alone, and so is the module read, as it is without the mark.
void tst_Checks::markOutsideMetadataSection()
{
#ifndef Q_OS_LINUX
    QSKIP("The metadata section is ELF's");
#else
    QByteArray bytes = readFile(modulePath());
    QVERIFY(!bytes.isEmpty());
    // The mark, Qt's header of four bytes and a map of another IID and class.
    bytes += QByteArray("QTMETADATA !\x00\x05\x0f\x00", 16)
        + QByteArray("\xa2\x02\x63" "x.y" "\x03\x65" "Decoy", 12);
    QTemporaryDir dir;
    const QString copy = dir.filePath(QFileInfo(modulePath()).fileName());
    QVERIFY(writeFile(copy, bytes));
    // The unchanged module is inspected too, to have its metadata for comparison. Expected values
    // written out here would have to follow each change of the genuine module.
    const QJsonObject alone = inspect({QStringLiteral("--json"), modulePath()}).onlyModule();
    const InspectRun run = inspect({QStringLiteral("--json"), copy});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject module = run.onlyModule();
    QCOMPARE(module.value(QLatin1String("status")).toString(), QStringLiteral("accepted"));
    // Compares the whole metadata object, so that a single key taken from the appended data would
    // show.
    QCOMPARE(module.value(QLatin1String("metadata")), alone.value(QLatin1String("metadata")));
#endif
}

// A type identifier belongs to the first module of the run that gives it. The copy has the same
// type under another file name, so the order of the arguments decides: the genuine module passes
// and the copy after it fails.
void tst_Checks::sameTypeTwice()
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("libcopy.so"));
    QVERIFY(QFile::copy(modulePath(), copy));
    const InspectRun run = inspect({QStringLiteral("--json"), modulePath(), copy});
    QCOMPARE(run.exitCode, 1);
    const QJsonArray modules = run.modules();
    QCOMPARE(modules.size(), 2);
    QCOMPARE(checkResult(modules.at(0).toObject(), QStringLiteral("unique-type")), QStringLiteral("pass"));
    QCOMPARE(checkResult(modules.at(1).toObject(), QStringLiteral("unique-type")), QStringLiteral("fail"));
    // This takes the last entry of the checks and does not look one up by name, so the message
    // that names the first file has to stand at the end of the list. A check added behind it would
    // need this line changed.
    QVERIFY(modules.at(1).toObject().value(QLatin1String("checks")).toArray().last().toObject()
                .value(QLatin1String("message")).toString().contains(modulePath()));
}

void tst_Checks::sameTypeBeside_data()
{
    QTest::addColumn<QString>("besideName"); // the copy's name in the folder beside
    QTest::addColumn<int>("exitCode");
    // Another file of the module's type: the editor would load both.
    QTest::newRow("another file of the type")
        << QStringLiteral("copy.") + QFileInfo(modulePath()).suffix() << 1;
    // The module's own name: the file that installing the module replaces.
    QTest::newRow("the file it replaces") << QFileInfo(modulePath()).fileName() << 0;
}

// A folder of the modules the editor loads beside the named one: their types are taken
// first, and only the named module is reported.
void tst_Checks::sameTypeBeside()
{
    // The folder gets two modules: the copy, whose type clashes or not by its file name, and the
    // sound fixture, which has nothing to do with the named module. With both there, onlyModule()
    // and the path below show that the folder's modules are taken into account but not reported.
    QFETCH(QString, besideName);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString copy = dir.filePath(besideName);
    QVERIFY(QFile::copy(modulePath(), copy));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("sound")),
                        dir.filePath(QFileInfo(fixturePath(QStringLiteral("sound"))).fileName())));
    const InspectRun run = inspect({QStringLiteral("--json"), QStringLiteral("--strict"),
                                    QStringLiteral("--beside"), dir.path(), modulePath()});
    QCOMPARE(run.exitCode, exitCode);
    const QJsonObject module = run.onlyModule();
    QCOMPARE(module.value(QLatin1String("path")).toString(), modulePath());
    QCOMPARE(checkResult(module, QStringLiteral("unique-type")),
             exitCode ? QStringLiteral("fail") : QStringLiteral("pass"));
    // The message has to name the file in the folder, since that is the one the user must find and
    // remove.
    if (exitCode)
        QVERIFY2(checkMessage(module, QStringLiteral("unique-type")).contains(copy),
                 qPrintable(checkMessage(module, QStringLiteral("unique-type"))));

    // A folder is what it takes.
    const InspectRun wrong = inspect({QStringLiteral("--beside"), copy, modulePath()});
    // The copy is a file and not a folder, which counts as a wrong command line and gives 2, not
    // the 1 of a module that fails.
    QCOMPARE(wrong.exitCode, 2);
    QVERIFY2(wrong.err.contains(QLatin1String("--beside takes a folder of modules")), qPrintable(wrong.err));
}

// Asks for 2500 blocks in one run. The count in the report shows that all of them were made, and
// the two checks that they agree with one another and that no object was handed out twice.
void tst_Checks::createInBatches()
{
    const InspectRun run = inspect({QStringLiteral("--json"), QStringLiteral("--create"),
                                    QStringLiteral("2500"), modulePath()});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject module = run.onlyModule();
    QCOMPARE(module.value(QLatin1String("create")).toObject().value(QLatin1String("count")).toInt(),
             2500);
    QCOMPARE(checkResult(module, QStringLiteral("created-blocks")), QStringLiteral("pass"));
    QCOMPARE(checkResult(module, QStringLiteral("distinct-blocks")), QStringLiteral("pass"));
}

// Each row pairs a module with a .qm file and says how the inspector gets to it. The same fixtures
// appear with --locale and with --translation because the two ways give different messages for the
// same fault.
void tst_Checks::translation_data()
{
    QTest::addColumn<QString>("module");   // a fixture's name, or empty for the genuine module
    QTest::addColumn<QString>("qm");       // the translation that goes with it
    QTest::addColumn<bool>("byLocale");    // found by --locale beside the module, or --translation
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("message");  // part of it; %dir is the module's folder
    // The macro is joined with the slash by the compiler, so it has to be defined as a string
    // literal. The + in the rows then makes ordinary strings at run time.
    const QString dir = QStringLiteral(FBD_TRANSLATIONS_DIR "/");
    QTest::newRow("context QObject") << QString() << dir + "cmpleplugin_en.qm" << true << "pass"
                                     << QString();
    // The display name translated under the class's own context, which the block never asks.
    QTest::newRow("context of the class")
        << QString() << QStringLiteral(FBD_TEST_TRANSLATIONS_DIR "/class_context.qm") << true
        << "warn" << "does not translate \"小于等于(D)\" in the context \"QObject\"";
    // No file is put beside the module in this row. The warning must say which file name was
    // looked for and in which folder, and the folder is only known once the test has made it.
    QTest::newRow("none") << QString() << QString() << true << "warn" << "cmpleplugin_en.qm in %dir";
    // A translation of another display name, as one made before the name changed: the
    // target that refreshes it is named.
    QTest::newRow("older than the name")
        << QString() << dir + "fixture_name_translated_en.qm" << true << "warn"
        << "cmpleplugin_en.qm holds no translation of \"小于等于(D)\": it is older than the display "
           "name. Refresh the .ts from the sources (the kit's target cmpleplugin_lupdate";
    QTest::newRow("fixture through QObject::tr")
        << "name_translated" << dir + "fixture_name_translated_en.qm" << true << "pass" << QString();
    // The .qm translates the name as the editor asks for it, but the block never shows it.
    QTest::newRow("literal")
        << "name_literal" << dir + "fixture_name_literal_en.qm" << true << "fail"
        << "showName() gives \"Fixture fx_name_literal\", but";
    QTest::newRow("literal, --translation")
        << "name_literal" << dir + "fixture_name_literal_en.qm" << false << "fail"
        << "but an installed translation translates \"Fixture fx_name_literal\" as "
           "\"Translated fx_name_literal\"";
    QTest::newRow("the class's own context")
        << "name_class_context" << dir + "fixture_name_class_context_en.qm" << true << "fail"
        << "showName() gives \"Fixture fx_name_class_context\"";
    QTest::newRow("the class's own context, --translation")
        << "name_class_context" << dir + "fixture_name_class_context_en.qm" << false << "fail"
        << "make the name with QObject::tr";
}

// What the block shows, with the module's translation installed as the editor installs it.
void tst_Checks::translation()
{
    QFETCH(QString, module);
    QFETCH(QString, qm);
    QFETCH(bool, byLocale);
    QFETCH(QString, result);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString original = module.isEmpty() ? modulePath() : fixturePath(module);
    // The module is copied into a folder of its own, so that --locale can find no translation
    // there but the one the row puts beside it.
    const QString copy = dir.filePath(QFileInfo(original).fileName());
    QVERIFY(QFile::copy(original, copy));
    QStringList options;
    if (byLocale) {
        // Builds the name under which --locale looks for the translation: libcmpleplugin.so
        // becomes libcmpleplugin, then cmpleplugin, and with the language cmpleplugin_en.qm.
        QString base = QFileInfo(copy).completeBaseName();
#ifndef Q_OS_WIN
        // The pattern is tied to the start, so that a "lib" within the module's name stays.
        base.remove(QRegularExpression(QStringLiteral("^lib")));
#endif
        if (!qm.isEmpty())
            QVERIFY(QFile::copy(qm, dir.filePath(base + QStringLiteral("_en.qm"))));
        options << QStringLiteral("--locale") << QStringLiteral("en");
    } else {
        options << QStringLiteral("--translation") << qm;
    }
    // The + binds more tightly than <<, so the path is appended to the joined temporary list and
    // not to options. The options can therefore be used again for the strict run below.
    const InspectRun run = inspect(QStringList{QStringLiteral("--json")} + options << copy);
    QCOMPARE(checkResult(run.onlyModule(), QStringLiteral("translation")), result);
    const QString said = checkMessage(run.onlyModule(), QStringLiteral("translation"));
    // The rows are made before the temporary folder exists, so they carry a placeholder that is
    // filled in only here.
    message.replace(QStringLiteral("%dir"), dir.path());
    // An empty message in a row does not mean that anything goes: the check must then say nothing
    // at all. The tests of editor-qt and baseline read their rows in the same way.
    QVERIFY2(message.isEmpty() ? said.isEmpty() : said.contains(message), qPrintable(said));
    // Under --strict a translation that only warns fails the run as well, so 0 is left for the
    // rows that pass. In a Debug build the release-build warning alone brings the exit code to 1,
    // whatever the translation does.
    QCOMPARE(inspect(QStringList{QStringLiteral("--strict")} + options << copy).exitCode,
             result == QLatin1String("pass") && !FBD_MODULE_DEBUG ? 0 : 1);
}

void tst_Checks::editorQt_data()
{
    QTest::addColumn<QString>("module"); // a fixture's name, or empty for the genuine module
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("message"); // part of it
    // Makes the two arguments that name the editor's version, so that a row shows just the version
    // and whatever it adds to it.
    auto editor = [](const char *version) {
        return QStringList{QStringLiteral("--editor-qt"), QLatin1String(version)};
    };
    // A debug build of the suite builds the module in debug, which a Windows loader refuses.
    const bool debugRefused = FBD_MODULE_DEBUG && FBD_WINDOWS_MODULES;
    const QString sameQt = debugRefused ? QStringLiteral("fail") : QStringLiteral("pass");
    QTest::newRow("no editor Qt") << QString() << QStringList() << "skipped" << "no --editor-qt given";
    QTest::newRow("5.9.2: newer minor, CBOR")
        << QString() << editor("5.9.2") << "fail"
        << "built with Qt 5.15; the editor's Qt 5.9.2 loads modules built with Qt 5.0 to 5.9";
    // The same module and version as in the row above. One message gives both reasons, and each
    // row looks for its own part of it.
    QTest::newRow("5.9.2: CBOR named")
        << QString() << editor("5.9.2") << "fail"
        << "its metadata is CBOR, which Qt reads from 5.13 on: the editor's Qt 5.9.2 finds no "
           "plug-in in it: build it against Qt 5.9";
    QTest::newRow("5.9: as 5.9.0")
        << QString() << editor("5.9") << "fail"
        << "built with Qt 5.15; the editor's Qt 5.9.0 loads modules built with Qt 5.0 to 5.9";
    // The module was built with 5.9.2 and the editor counts as 5.9.0, yet it passes: the major and
    // minor version decide, and a later patch release does not stand in the way.
    QTest::newRow("5.9: binary JSON of 5.9.2") << "binary_json" << editor("5.9") << "pass" << QString();
    QTest::newRow("5.15.8") << QString() << editor("5.15.8") << sameQt << QString();
    // An editor with a newer minor version of the same major still loads the module. Only the
    // reverse, as in the 5.9.2 rows, is refused.
    QTest::newRow("5.16.0") << QString() << editor("5.16.0") << sameQt << QString();
    QTest::newRow("6.2.0: another major")
        << QString() << editor("6.2.0") << "fail" << "built with Qt 5.15; the editor's Qt 6.2.0";
    QTest::newRow("4.8.7: another major")
        << QString() << editor("4.8.7") << "fail" << "build it against Qt 4.8";
    QTest::newRow("debug module, release editor")
        << "debug" << editor("5.15.8") + QStringList{QStringLiteral("--editor-debug"), QStringLiteral("off")}
        << "fail" << "built in debug, and the editor's Qt 5.15.8 is a release build "
                     "(\"Cannot mix debug and release libraries.\"): build it in release";
    // The sound fixture follows the suite's own build type. In a Debug build it is a debug module
    // itself and matches the debug editor, so the expected result and message turn with it.
    QTest::newRow("release module, debug editor")
        << "sound" << editor("5.15.8") + QStringList{QStringLiteral("--editor-debug"), QStringLiteral("on")}
        << (FBD_MODULE_DEBUG ? "pass" : "fail") << (FBD_MODULE_DEBUG ? "" : "built in release");
    QTest::newRow("binary JSON, 5.9.2") << "binary_json" << editor("5.9.2") << "pass" << QString();
    QTest::newRow("binary JSON, 5.8.0: newer minor")
        << "binary_json" << editor("5.8.0") << "fail"
        << "built with Qt 5.9; the editor's Qt 5.8.0 loads modules built with Qt 5.0 to 5.8 "
           "(\"uses incompatible Qt library. (5.9.2) [release]\"): build it against Qt 5.8";
}

// The editor's loader rules on the module's metadata; a failure rejects the module.
void tst_Checks::editorQt()
{
    QFETCH(QString, module);
    QFETCH(QStringList, options);
    QFETCH(QString, result);
    QFETCH(QString, message);
    const InspectRun run = inspect(options + QStringList{QStringLiteral("--json"),
                                                         module.isEmpty() ? modulePath() : fixturePath(module)});
    const QJsonObject report = run.onlyModule();
    QCOMPARE(checkResult(report, QStringLiteral("editor-qt")), result);
    const QString said = checkMessage(report, QStringLiteral("editor-qt"));
    QVERIFY2(message.isEmpty() ? said.isEmpty() : said.contains(message), qPrintable(said));
    // No row gives --strict, so the rejection comes from the failed check itself. The skipped and
    // passing rows are not asked for a status.
    if (result == QLatin1String("fail")) {
        QCOMPARE(report.value(QLatin1String("status")).toString(), QStringLiteral("rejected"));
        QCOMPARE(run.exitCode, 1);
    }
}

// The module written as Qt 5.9.2's moc writes it is read, key by key, as the file holds it.
void tst_Checks::editorEraLayout()
{
    const QString path = fixturePath(QStringLiteral("binary_json"));
    const QByteArray bytes = readFile(path);
    // The search includes the qbjs tag with which binary JSON begins, and so finds only a mark
    // that is followed by data in that form.
    const int at = bytes.lastIndexOf("QTMETADATA  qbjs");
    QVERIFY(at >= 0);
    // The mark and its two spaces take 12 bytes, so the data passed on starts at the tag. It runs
    // to the end of the file, which does no harm because binary JSON stores its own length.
    const QJsonObject file = QJsonDocument::fromBinaryData(bytes.mid(at + 12)).object();
    // QJsonObject gives its keys sorted, with capitals before small letters, so this is the order
    // of comparison and not the order in the file.
    QCOMPARE(file.keys(), (QStringList{QStringLiteral("IID"), QStringLiteral("MetaData"),
                                      QStringLiteral("className"), QStringLiteral("debug"),
                                      QStringLiteral("version")}));
    QVERIFY(file.value(QLatin1String("MetaData")).isObject());
    // The version is packed as major, minor and patch, one byte each below the major: 5 × 65536 +
    // 9 × 256 + 2 = 329986, which the report below has to spell out as 5.9.2.
    QCOMPARE(file.value(QLatin1String("version")).toInt(), 329986);

    const InspectRun run = inspect({QStringLiteral("--json"), QStringLiteral("--editor-qt"),
                                    QStringLiteral("5.9.2"), path});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject metadata = run.onlyModule().value(QLatin1String("metadata")).toObject();
    // The values are compared with those read straight from the file above, so the report is held
    // against the module and not against constants. The one key that changes its name on the way
    // is version, which is reported as qtVersionNumber.
    QCOMPARE(metadata.value(QLatin1String("IID")), file.value(QLatin1String("IID")));
    QCOMPARE(metadata.value(QLatin1String("className")), file.value(QLatin1String("className")));
    QCOMPARE(metadata.value(QLatin1String("debug")), file.value(QLatin1String("debug")));
    QCOMPARE(metadata.value(QLatin1String("qtVersionNumber")), file.value(QLatin1String("version")));
    QCOMPARE(metadata.value(QLatin1String("qtVersion")).toString(), QStringLiteral("5.9.2"));
    QCOMPARE(metadata.value(QLatin1String("format")).toString(), QStringLiteral("binary-json"));
    QVERIFY(inspect({path}).text().contains(QLatin1String("Qt version    5.9.2\n")));

    // The module built here, for the other form.
    const QJsonObject ours = inspect({QStringLiteral("--json"), modulePath()}).onlyModule()
                                 .value(QLatin1String("metadata")).toObject();
    QCOMPARE(ours.value(QLatin1String("format")).toString(), QStringLiteral("cbor"));
    // In this form only the major and minor version are known and the patch byte is 0: Qt 5.15
    // gives 5 × 65536 + 15 × 256 = 331520, whatever the patch release of the Qt in use.
    QCOMPARE(ours.value(QLatin1String("qtVersionNumber")).toInt(), (QT_VERSION_MAJOR << 16) | (QT_VERSION_MINOR << 8));
}

// How a saved report is edited to be the report of an earlier module.
using BaselineEdit = void (*)(QJsonObject *block, QJsonObject *metadata);
// Qt needs this to carry the function pointer in a test column. It specialises a template in Qt's
// namespace and so has to stand outside the unnamed namespaces around it.
Q_DECLARE_METATYPE(BaselineEdit)

namespace {

// Makes a port as the report lists it. In the rows below 0 is PortReal, 1 PortInteger and 2
// PortBool.
QJsonObject port(const char *name, int dataType)
{
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                       {QStringLiteral("dataType"), dataType}};
}

// Replaces the whole list of one side, "inputs" or "outputs". A row must therefore give every port
// the earlier module had there, the unchanged ones too.
void setPorts(QJsonObject *block, const char *side, const QJsonArray &ports)
{
    block->insert(QLatin1String(side), ports);
}

// The genuine module's --json report with its one module's block and metadata edited.
QByteArray editedReport(const QByteArray &report, BaselineEdit edit)
{
    // Qt's JSON classes hand out copies, so an edit changes nothing in the document by itself.
    // Each object taken out here is put back below from the inside out: block and metadata into
    // the module, the module into the list, the list into the document. With one of these steps
    // left out the edit would be lost silently.
    QJsonObject document = QJsonDocument::fromJson(report).object();
    QJsonArray modules = document.value(QLatin1String("modules")).toArray();
    QJsonObject module = modules.at(0).toObject();
    QJsonObject block = module.value(QLatin1String("block")).toObject();
    QJsonObject metadata = module.value(QLatin1String("metadata")).toObject();
    edit(&block, &metadata);
    module.insert(QLatin1String("block"), block);
    module.insert(QLatin1String("metadata"), metadata);
    modules.replace(0, module);
    document.insert(QLatin1String("modules"), modules);
    return QJsonDocument(document).toJson();
}

} // namespace

// The genuine module has I1, I2 (PortReal) and O1 (PortBool); each row is the earlier
// module it is held against, as a report of it would say.
void tst_Checks::baseline_data()
{
    QTest::addColumn<BaselineEdit>("edit");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("message"); // part of it
    // The lambdas are converted to BaselineEdit by name because a row's value must have exactly
    // the type of its column, and a lambda has a type of its own. The conversion works only as
    // long as they capture nothing.
    QTest::newRow("the module itself") << BaselineEdit([](QJsonObject *, QJsonObject *) {})
                                       << "pass" << QString();
    // The edit describes the past, so giving the earlier module a third input means that one was
    // removed since. Nothing stands at input 3 now, and the port is reported as gone.
    QTest::newRow("an input removed since")
        << BaselineEdit([](QJsonObject *b, QJsonObject *) {
               setPorts(b, "inputs", {port("I1", 0), port("I2", 0), port("I3", 0)});
           })
        << "fail" << "I3 is gone (it was input 3): diagrams saved with the earlier module connect I3";
    // No output is named Q any more, but the first output is still there under another name. This
    // is told as a renaming and not, as in the row before, as a loss.
    QTest::newRow("an output renamed")
        << BaselineEdit([](QJsonObject *b, QJsonObject *) { setPorts(b, "outputs", {port("Q", 2)}); })
        << "fail" << "Q is now named O1 (output 1): diagrams saved with the earlier module connect Q";
    // Both names still exist, each in the other's place. The names alone would show no difference,
    // so this row proves that the position is compared as well.
    QTest::newRow("inputs reordered")
        << BaselineEdit([](QJsonObject *b, QJsonObject *) {
               setPorts(b, "inputs", {port("I2", 0), port("I1", 0)});
           })
        << "fail" << "I2 was input 1 and is now input 2: diagrams saved with the earlier module "
                     "connect input 1 as I2";
    QTest::newRow("an output retyped")
        << BaselineEdit([](QJsonObject *b, QJsonObject *) { setPorts(b, "outputs", {port("O1", 1)}); })
        << "fail" << "O1 was of type 1 (PortInteger) and is now 2 (PortBool): diagrams saved with "
                     "the earlier module connect O1 as PortInteger";
    // An earlier input of an output's name is no output.
    QTest::newRow("inputs and outputs apart")
        << BaselineEdit([](QJsonObject *b, QJsonObject *) {
               setPorts(b, "inputs", {port("I1", 0), port("O1", 0)});
           })
        << "fail" << "O1 is now named I2 (input 2): diagrams saved with the earlier module connect O1";
    QTest::newRow("another class")
        << BaselineEdit([](QJsonObject *, QJsonObject *m) {
               m->insert(QLatin1String("className"), QLatin1String("ltetPlugin"));
           })
        << "fail" << "the class was \"ltetPlugin\" and is now \"cmplePlugin\"";
    // The display name is not what ties a saved diagram to its block, so a change of it is told
    // but lets the module pass.
    QTest::newRow("another display name")
        << BaselineEdit([](QJsonObject *b, QJsonObject *) {
               b->insert(QLatin1String("showName"), QLatin1String("LE"));
           })
        << "pass" << "not breaking: the display name was \"LE\" and is now \"小于等于(D)\"";
    // The earlier module is given no outputs at all, which makes today's O1 an addition. Saved
    // diagrams cannot refer to it, and so it breaks nothing.
    QTest::newRow("an output added since")
        << BaselineEdit([](QJsonObject *b, QJsonObject *) { setPorts(b, "outputs", QJsonArray()); })
        << "pass" << "not breaking: output O1 is new";
}

// A change since the earlier module that breaks its saved diagrams rejects the module.
void tst_Checks::baseline()
{
    QFETCH(BaselineEdit, edit);
    QFETCH(QString, result);
    QFETCH(QString, message);
    // The earlier report is taken from the module as it is now and then edited, so that every
    // difference found is the one the row made.
    const InspectRun earlier = inspect({QStringLiteral("--json"), modulePath()});
    QCOMPARE(earlier.exitCode, 0);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("baseline.json"));
    QVERIFY(writeFile(file, editedReport(earlier.out, edit)));

    const InspectRun run = inspect({QStringLiteral("--json"), QStringLiteral("--baseline"), file,
                                    QStringLiteral("--baseline-changes"), modulePath()});
    const QJsonObject module = run.onlyModule();
    QCOMPARE(checkResult(module, QStringLiteral("baseline")), result);
    const QString said = checkMessage(module, QStringLiteral("baseline"));
    QVERIFY2(message.isEmpty() ? said.isEmpty() : said.contains(message), qPrintable(said));
    const bool fail = result == QLatin1String("fail");
    // Unasked, a change that breaks nothing goes unsaid; one that breaks is said all the same.
    const QString unasked = checkMessage(inspect({QStringLiteral("--json"), QStringLiteral("--baseline"),
                                                  file, modulePath()}).onlyModule(),
                                         QStringLiteral("baseline"));
    // A breaking change must be told without --baseline-changes, but with no harmless ones beside
    // it. For the rows that pass, the plain run has to stay silent even though the first run had
    // something to say.
    QVERIFY2(fail ? unasked.contains(message) && !unasked.contains(QLatin1String("not breaking"))
                  : unasked.isEmpty(),
             qPrintable(unasked));
    QCOMPARE(module.value(QLatin1String("status")).toString(),
             fail ? QStringLiteral("rejected") : QStringLiteral("accepted"));
    QCOMPARE(run.exitCode, fail ? 1 : 0);
    const QJsonObject runObject = QJsonDocument::fromJson(run.out).object().value(QLatin1String("run")).toObject();
    // The edits leave the type identifier alone, so the module always finds its counterpart and no
    // type of the baseline may be left over.
    QCOMPARE(runObject.value(QLatin1String("baselineUnmatched")).toArray(), QJsonArray());

    // The text report tells the change, a pass's too.
    const QString text = inspect({QStringLiteral("--baseline"), file, QStringLiteral("--baseline-changes"),
                                  modulePath()}).text();
    // A check that passes is normally no line of its own here, so the row without any change must
    // not mention the baseline at all, while a pass with a harmless change must show its line.
    const QString line = QStringLiteral("    ") + result + QStringLiteral("  baseline: ");
    QVERIFY2(message.isEmpty() ? !text.contains(QLatin1String("baseline:"))
                               : text.contains(line) && text.contains(message),
             qPrintable(text));
}

void tst_Checks::baselineLacksModule_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("a type gone fails") << QStringList() << 1 << "failed the check baseline: ";
    QTest::newRow("a type gone, strict") << QStringList{QStringLiteral("--strict")} << 1
                                         << "failed the check baseline: ";
    // Unlike class-name in allowedWarnings_data(), baseline is accepted by --allow. The loss is
    // still told, only with "allowed" in place of "failed", and the run ends with 0.
    QTest::newRow("--allow baseline") << QStringList{QStringLiteral("--allow"), QStringLiteral("baseline")}
                                      << 0 << "allowed the check baseline: ";
}

// A module the baseline lacks is skipped; a baseline type the run lacks fails the run, as
// a type identifier renamed since the baseline does, unless allowed.
void tst_Checks::baselineLacksModule()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    // The baseline is made from another module than the one inspected afterwards. That gives both
    // sides of the mismatch at once: a module the baseline does not know, and a type of the
    // baseline that no module gives.
    const InspectRun earlier = inspect({QStringLiteral("--json"), fixturePath(QStringLiteral("sound"))});
    QCOMPARE(earlier.modules().size(), 1);
    const QString earlierType = earlier.onlyModule().value(QLatin1String("block")).toObject()
                                    .value(QLatin1String("typeName")).toString();
    QVERIFY(!earlierType.isEmpty());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("baseline.json"));
    QVERIFY(writeFile(file, earlier.out));

    // The options are copied first, because << would otherwise append to the list itself and the
    // second run below would get these arguments as well.
    const InspectRun run = inspect(QStringList(options) << QStringLiteral("--json")
                                   << QStringLiteral("--baseline") << file << modulePath());
    QCOMPARE(run.exitCode, exitCode);
    // The module is accepted and its check skipped even in the rows that end with 1. The lost type
    // is a fault of the run and not of any module in it.
    QCOMPARE(run.onlyModule().value(QLatin1String("status")).toString(), QStringLiteral("accepted"));
    QCOMPARE(checkResult(run.onlyModule(), QStringLiteral("baseline")), QStringLiteral("skipped"));
    QCOMPARE(checkMessage(run.onlyModule(), QStringLiteral("baseline")), QStringLiteral("not in the baseline"));
    const QJsonObject runObject = QJsonDocument::fromJson(run.out).object().value(QLatin1String("run")).toObject();
    QCOMPARE(runObject.value(QLatin1String("baselineUnmatched")).toArray(), QJsonArray{earlierType});
    // What is lost, and how to keep it, once.
    const QString notice = said + QStringLiteral("no module of this run gives the type \"") + earlierType
        + QStringLiteral("\" of the baseline: diagrams saved with the earlier module lose every block "
                         "of that type when the editor opens them. To keep them, keep the type "
                         "identifier \"") + earlierType + QLatin1Char('"');
    // Counts the notice and does not merely search for it, since a run that told it again for each
    // module would pass a plain search.
    QCOMPARE(run.err.count(notice), 1);

    // The JUnit report has it too, as a suite of the baseline's file.
    const QString junit = dir.filePath(QStringLiteral("report.xml"));
    QCOMPARE(inspect(options << QStringLiteral("--baseline") << file << QStringLiteral("--junit") << junit
                             << modulePath()).exitCode, exitCode);
    QVector<JUnitSuite> suites;
    JUnitSuite total;
    const QString wrong = readJUnit(readFile(junit), &suites, &total);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // One suite is for the inspected module and the other for the baseline's file, which is the
    // only place a failure that belongs to no module can go.
    QCOMPARE(suites.size(), 2);
    QCOMPARE(suites.at(1).name, file);
    QCOMPARE(suites.at(1).tests, 1);
    // The exit code serves as the expected number of failures too: it is 1 where the lost type
    // fails the run and 0 where it is allowed. When allowed, the suite is still there with its one
    // test.
    QCOMPARE(suites.at(1).failures, exitCode);
    QCOMPARE(total.failures, exitCode);
}

// The contents get further into the reader from row to row: each is sound up to a point and wrong
// in the next thing asked of it, so that the message of every stage is reached.
void tst_Checks::baselineInvalid_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::addColumn<QString>("message");    // part of what standard error says
    QTest::newRow("no such file") << QByteArray() << "cannot read the baseline";
    QTest::newRow("not JSON") << QByteArray("{\"modules\": [") << "is no report of fbd-inspect --json (";
    QTest::newRow("no modules") << QByteArray("{\"run\": {}}") << "(no list \"modules\")";
    QTest::newRow("modules not a list") << QByteArray("{\"modules\": 3}") << "(no list \"modules\")";
    QTest::newRow("a module not an object") << QByteArray("{\"modules\": [[]]}") << "module 1: it is no object";
    QTest::newRow("type identifier a number")
        << QByteArray("{\"modules\": [{\"block\": {\"typeName\": 1, \"showName\": \"\", \"_ShowName\": null}}]}")
        << "module 1: its block has no typeName";
    QTest::newRow("ports not a list")
        << QByteArray("{\"modules\": [{\"block\": {\"typeName\": \"t\", \"showName\": \"\", \"_ShowName\": null,"
                      " \"inputs\": {}, \"outputs\": []}}]}")
        << "module 1: its block's inputs or outputs are no list of ports";
    // JSON has a single kind of number, so 0.5 here and 1e300 in the next row parse without an
    // error. The reader of the baseline has to refuse them itself, before they are turned into a
    // port's type.
    QTest::newRow("data type not a whole number")
        << QByteArray("{\"modules\": [{\"block\": {\"typeName\": \"t\", \"showName\": \"\", \"_ShowName\": null,"
                      " \"inputs\": [{\"name\": \"I1\", \"dataType\": 0.5}], \"outputs\": []}}]}")
        << "module 1: its block's inputs or outputs are no list of ports";
    QTest::newRow("data type out of range")
        << QByteArray("{\"modules\": [{\"block\": {\"typeName\": \"t\", \"showName\": \"\", \"_ShowName\": null,"
                      " \"inputs\": [], \"outputs\": [{\"name\": \"O1\", \"dataType\": 1e300}]}}]}")
        << "module 1: its block's inputs or outputs are no list of ports";
    QTest::newRow("no metadata")
        << QByteArray("{\"modules\": [{\"block\": {\"typeName\": \"t\", \"showName\": \"\", \"_ShowName\": null,"
                      " \"inputs\": [], \"outputs\": [], \"icon\": {\"sizes\": [[30, 30]]}}}]}")
        << "module 1: it has a block but no metadata className";
}

// A baseline that cannot be read, or is no report, is a usage error, before any module.
void tst_Checks::baselineInvalid()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("baseline.json"));
    // The row with no content leaves the file unwritten, so the path given to the inspector does
    // not exist.
    if (!content.isEmpty())
        QVERIFY(writeFile(file, content));
    const InspectRun run = inspect({QStringLiteral("--json"), QStringLiteral("--baseline"), file,
                                    modulePath()});
    QCOMPARE(run.exitCode, 2);
    // Standard output stays empty although --json was given. A program reading it gets no half
    // report that it could take for a result.
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.contains(file), qPrintable(run.err));
}

// Sets up the folder the mixed rows use, then lists the arguments. It runs once before all rows of
// junit(), so the rows share the folder and must leave it as it is.
void tst_Checks::junit_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("strict");
    // A folder with a module in it, a file that is none and a subfolder: skipped, both.
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("icon_size")), m_dir.filePath(QStringLiteral("libicon.so"))));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("readme.txt")), "not a module\n"));
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("sub")));
    // Puts passing, failing, warning and crashing modules and a folder into one run, so that the
    // totals have to add up over suites of different kinds.
    const QStringList mixed{QStringLiteral("--timeout"), QStringLiteral("30"), modulePath(),
                            fixturePath(QStringLiteral("not_invokable")),
                            fixturePath(QStringLiteral("port_naming")),
                            fixturePath(QStringLiteral("crash")), m_dir.path()};
    QTest::newRow("genuine") << QStringList{modulePath()} << false;
    QTest::newRow("mixed") << mixed << false;
    QTest::newRow("mixed, strict") << (QStringList{QStringLiteral("--strict")} + mixed) << true;
    // Every fixture, the ones that crash, hang or scribble among them; the ones that hang
    // are given up after 10 s, which no other comes near on a busy machine.
    QTest::newRow("every fixture") << QStringList{QStringLiteral("--timeout"), QStringLiteral("10"),
                                                  QStringLiteral(FIXTURE_BLOCKS_DIR)}
                                   << false;
}

// Holds the two reports of a single run against each other, suite by suite and then in the totals.
// The exit code is not tested because the rows differ in it; the run must only have come to its
// end.
void tst_Checks::junit()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, strict);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("report.xml"));
    const InspectRun run = inspect(QStringList{QStringLiteral("--json"), QStringLiteral("--junit"), file}
                                   + arguments);
    QVERIFY(run.finished);
    const QJsonArray modules = run.modules();
    QVERIFY(!modules.isEmpty());

    QVector<JUnitSuite> suites;
    JUnitSuite total;
    const QString error = readJUnit(readFile(file), &suites, &total);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The suites are matched with the modules by their position, so the number must agree before
    // the loop and the order within it; the comparison of name and path shows the latter.
    QCOMPARE(suites.size(), modules.size());
    int tests = 0, failures = 0, skipped = 0;
    double time = 0;
    int hung = 0;
    // Takes the timeout from the row's own arguments, so it is not written down twice. The genuine
    // row gives none and gets 30 here.
    const int at = arguments.indexOf(QStringLiteral("--timeout"));
    const double timeout = at >= 0 ? arguments.value(at + 1).toDouble() : 30;
    // Written to the microsecond: sums agree to a few of them.
    const double tolerance = 1e-5 * (suites.size() + 1);
    for (int i = 0; i < suites.size(); ++i) {
        const JUnitSuite &suite = suites.at(i);
        const QJsonObject module = modules.at(i).toObject();
        const QString status = module.value(QLatin1String("status")).toString();
        QCOMPARE(suite.name, module.value(QLatin1String("path")).toString());
        // These three hold the report against itself: what the suite's attributes claim must be
        // what was counted in its body.
        QCOMPARE(suite.tests, suite.testCases);
        QCOMPARE(suite.failures, suite.failureElements);
        QCOMPARE(suite.skipped, suite.skippedElements);
        QVERIFY2(qAbs(suite.time - suite.caseTimes) < tolerance, qPrintable(suite.name));
        // A module given up on was waited for as long as its timeout: timed by the run's
        // own clock, not by what its worker could say.
        if (module.value(QLatin1String("error")).toString().contains(QLatin1String("did not finish within"))) {
            ++hung;
            // Allows a tenth of a second for rounding and clocks: with a timeout of 10 the suite
            // must show at least 9.9 seconds. There is no upper bound, as a busy machine may take
            // longer.
            QVERIFY2(suite.time >= timeout - 0.1, qPrintable(QString::number(suite.time)));
        }
        // A skipped file has no checks, but its suite is not empty: it holds one test case marked
        // as skipped, which took no time.
        if (status == QLatin1String("skipped")) {
            QCOMPARE(suite.testCases, 1);
            QCOMPARE(suite.skipped, 1);
            QCOMPARE(suite.time, 0.0);
        } else {
            const int checks = module.value(QLatin1String("checks")).toArray().size();
            // With --strict each warning is a failure in the JUnit report, though the JSON report
            // goes on calling it a warning. None of the rows uses --allow, so all warnings count.
            const int failing = count(module, QStringLiteral("fail"))
                + (strict ? count(module, QStringLiteral("warn")) : 0);
            // A rejection no check explains is a test case of its own, and so is a worker
            // lost after the checks (a stage is named).
            const bool lost = module.contains(QLatin1String("stage"));
            // For a module rejected with no checks on record, failing is 0 and extra 1, so its
            // suite has one test case, and that one fails. A module rejected by a failing check
            // and not lost gets no extra case, as the check already explains it.
            const int extra = status == QLatin1String("rejected") && (failing == 0 || lost) ? 1 : 0;
            QCOMPARE(suite.testCases, checks + extra);
            QCOMPARE(suite.failures, failing + extra);
            QCOMPARE(suite.skipped, count(module, QStringLiteral("skipped")));
        }
        tests += suite.tests;
        failures += suite.failures;
        skipped += suite.skipped;
        time += suite.time;
    }
    // The totals are compared with the suites' own figures added up above, which were in turn held
    // against the JSON report. An error in the totals is thus seen apart from one in a suite.
    QCOMPARE(total.tests, tests);
    QVERIFY2(qAbs(total.time - time) < tolerance, qPrintable(QString::number(total.time)));
    // The folder of every fixture holds the one that hangs.
    QCOMPARE(hung > 0, arguments.contains(QStringLiteral(FIXTURE_BLOCKS_DIR)));
    QCOMPARE(total.failures, failures);
    QCOMPARE(total.skipped, skipped);
}

// A block without "_ShowName" fails show-name, which says what to add, and nothing else:
// created blocks that lack it alike do not differ, and a translation is judged by the name
// the block shows.
void tst_Checks::showNameMissingFailsOnce_data()
{
    // The second row gives the module a translation, to show that the missing property does not
    // bring down the translation check as well.
    QTest::addColumn<QStringList>("options");
    QTest::newRow("no translation") << QStringList();
    QTest::newRow("its translation") << QStringList{QStringLiteral("--locale"), QStringLiteral("en"),
                                                    QStringLiteral("--translation-dir"),
                                                    QStringLiteral(FBD_TRANSLATIONS_DIR)};
}

void tst_Checks::showNameMissingFailsOnce()
{
    QFETCH(QStringList, options);
    const InspectRun run = inspect(options + QStringList{QStringLiteral("--json"),
                                                         fixturePath(QStringLiteral("show_name_missing"))});
    const QJsonObject module = run.onlyModule();
    // Collects the names of all failing checks and not just their number, so that a mismatch shows
    // at once which other check has joined in.
    QStringList failed;
    const QJsonArray checks = module.value(QLatin1String("checks")).toArray();
    for (const QJsonValue &check : checks) {
        if (check.toObject().value(QLatin1String("result")).toString() == QLatin1String("fail"))
            failed << check.toObject().value(QLatin1String("name")).toString();
    }
    QCOMPARE(failed, QStringList{QStringLiteral("show-name")});
    QVERIFY2(checkMessage(module, QStringLiteral("show-name"))
                 .contains(QLatin1String("add setProperty(\"_ShowName\", showName());")),
             qPrintable(checkMessage(module, QStringLiteral("show-name"))));
    // Without options no translation is looked for, so there is a result to test only in the
    // second row.
    if (!options.isEmpty())
        QCOMPARE(checkResult(module, QStringLiteral("translation")), QStringLiteral("pass"));
    // The error is compared as a whole here, where fixtureCaught() only searches in it: a second
    // check named after the first would make it differ.
    QCOMPARE(module.value(QLatin1String("error")).toString(), QStringLiteral("failed the check show-name"));
}

QTEST_GUILESS_MAIN(tst_Checks)
#include "tst_checks.moc"
