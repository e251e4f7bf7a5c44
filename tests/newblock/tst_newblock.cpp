// fbd-new-block: bad input is refused with its reason and writes nothing; good input
// writes the project, with the display name escaped for each file it lands in.  That the
// written project builds and passes its own tests is tst_kit's part.

#include <QtCore/qdiriterator.h>
#include <QtCore/qprocess.h>
#include <QtCore/qtemporarydir.h>
#include <QtCore/qxmlstream.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

namespace {

// The default of -1 stays, with both texts empty, when the tool does not start, does not end in
// time or crashes, so a comparison with 0 or 2 fails in those cases too.
struct Run
{
    int exitCode = -1;
    QString out, err;
};

// Runs the tool to its end in `workingDir`, against which it resolves the relative folders that
// the rows name, such as "eqblock" or "mine".
Run newBlock(const QStringList &arguments, const QString &workingDir)
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.start(QStringLiteral(FBD_NEW_BLOCK_PATH), arguments);
    Run run;
    // A failed start also makes waitForFinished return false, so start needs no check of its own.
    // After 60 seconds the run is given up, and the QProcess destructor kills what still runs.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Every file and folder under `dir`, hidden ones too, with each file's contents.
QStringList tree(const QString &dir)
{
    // Each entry is a path relative to `dir`. A file's is followed by "=" and its contents in hex,
    // so a file "mine/mine.txt" holding "a\n" gives "mine/mine.txt=610a", while a folder gives its
    // path alone. Equal lists from two calls mean that nothing was added, removed or rewritten
    // between them.
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString entry = QDir(dir).relativeFilePath(path);
        QFile file(path);
        if (it.fileInfo().isFile() && file.open(QIODevice::ReadOnly))
            entry += QLatin1Char('=') + QString::fromLatin1(file.readAll().toHex());
        entries << entry;
    }
    // QDirIterator promises no order, so only sorted lists can be compared.
    entries.sort();
    return entries;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The <source> and <translation> texts of a .ts file, as an XML reader reads them.
QStringList tsTexts(const QByteArray &ts)
{
    // The texts come in document order with the entities decoded, so callers compare them with the
    // plain, unescaped display name.
    QStringList texts;
    QXmlStreamReader reader(ts);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && (reader.name() == QLatin1String("source") || reader.name() == QLatin1String("translation")))
            texts << reader.readElementText();
    }
    // A parse error ends the loop, because atEnd() is then true. Recorded as one more text, it
    // makes the caller's comparison fail with the reason shown.
    if (reader.hasError())
        texts << QStringLiteral("XML error: ") + reader.errorString();
    return texts;
}

// One input type is given by number and the other by name, so both spellings are used in each run
// with these options. The written source must show PortReal for both.
QStringList goodPortOptions()
{
    return {QStringLiteral("--inputs"), QStringLiteral("I1:0,I2:PortReal"),
            QStringLiteral("--outputs"), QStringLiteral("O1:PortBool")};
}

} // namespace

// Both tests are driven by rows and share no state: each row works in a temporary folder of its
// own, so rows can be added or run singly in any order.
class tst_NewBlock : public QObject
{
    Q_OBJECT

private slots:
    void refused_data();
    void refused();
    void written_data();
    void written();
};

void tst_NewBlock::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("existing"); // a folder made, with a file in it, beforehand
    QTest::addColumn<QString>("message");  // what stderr must say

    // The rows below add this valid name to arguments with one fault, so that the message can only
    // be about that fault.
    const QStringList name = {QStringLiteral("--name"), QStringLiteral("Gleich")};
    const QString badType = QStringLiteral("type identifier \"%1\" cannot be a file's base name");
    // Upper case, a leading digit, punctuation, a path, a trailing space and a letter beyond ASCII
    // are each refused. An underscore and a later digit are allowed, as "ne_2" in written_data()
    // shows.
    for (const char *type : {"Eq", "1eq", "e.q", "e-q", "../eq", "eq/x", "eq ", "äq"}) {
        const QString t = QString::fromUtf8(type);
        QTest::addRow("type %s", type) << (QStringList{t} + goodPortOptions() + name) << QString()
                                       << badType.arg(t);
    }
    // An empty argument is still an argument, so it is refused as a bad identifier and not, like
    // the next row, as a missing one.
    QTest::newRow("type empty") << (QStringList{QString()} + goodPortOptions() + name) << QString()
                                << badType.arg(QString());
    QTest::newRow("no type") << (goodPortOptions() + name) << QString() << "give one type identifier";

    // Everything but the two port lists is valid here, so a row built with this fails on its ports
    // alone.
    auto ports = [&](const char *inputs, const char *outputs) {
        return QStringList{QStringLiteral("eq"), QStringLiteral("--inputs"), QString::fromUtf8(inputs),
                           QStringLiteral("--outputs"), QString::fromUtf8(outputs)}
            + name;
    };
    // Ports must be numbered from 1 in the order given. Each arg() call fills the lowest markers
    // left, and the call with two strings fills the last two, so "I2:0,I1:0" gives: --inputs: port
    // 1 is named "I2", not "I1".
    const QString misnamed = QStringLiteral("--%1: port %2 is named \"%3\", not \"%4\"");
    QTest::newRow("input from 0") << ports("I0:0", "O1:2") << QString()
                                  << misnamed.arg(QStringLiteral("inputs")).arg(1).arg(QStringLiteral("I0"), QStringLiteral("I1"));
    QTest::newRow("inputs out of order") << ports("I2:0,I1:0", "O1:2") << QString()
                                         << misnamed.arg(QStringLiteral("inputs")).arg(1).arg(QStringLiteral("I2"), QStringLiteral("I1"));
    QTest::newRow("input skipped") << ports("I1:0,I3:0", "O1:2") << QString()
                                   << misnamed.arg(QStringLiteral("inputs")).arg(2).arg(QStringLiteral("I3"), QStringLiteral("I2"));
    QTest::newRow("input named as output") << ports("O1:0", "O1:2") << QString()
                                           << misnamed.arg(QStringLiteral("inputs")).arg(1).arg(QStringLiteral("O1"), QStringLiteral("I1"));
    QTest::newRow("output lower-case") << ports("I1:0", "o1:2") << QString()
                                       << misnamed.arg(QStringLiteral("outputs")).arg(1).arg(QStringLiteral("o1"), QStringLiteral("O1"));
    // A repeated name needs no message of its own: the second O1 stands where O2 is due, so it is
    // reported as port 2 misnamed.
    QTest::newRow("output twice") << ports("I1:0", "O1:2,O1:2") << QString()
                                  << misnamed.arg(QStringLiteral("outputs")).arg(2).arg(QStringLiteral("O1"), QStringLiteral("O2"));
    QTest::newRow("port without type") << ports("I1", "O1:2") << QString()
                                       << "--inputs: \"I1\" is not NAME:TYPE";

    // The message lists the valid types, so a data type added to the tool changes this text and
    // every row of the loop below.
    const QString unknown = QStringLiteral("port %1: unknown data type \"%2\"; the data types are "
                                           "PortReal 0, PortInteger 1, PortBool 2");
    // Numbers must be plain decimals in range and names must match in case: 3 is one past the last
    // type, and "0x1", " 1" and "1.0" are not taken as 1. The empty type gives "O1:", which has
    // its colon and so is an unknown type, not a port without one.
    for (const char *type : {"3", "-1", "PortText", "portreal", "Real", "", "0x1", " 1", "1.0"}) {
        // The joined bytes are a temporary that lives to the end of this statement, and ports()
        // copies them into a QString before that.
        QTest::addRow("data type '%s'", type)
            << ports("I1:0", (QByteArray("O1:") + type).constData()) << QString()
            << unknown.arg(QStringLiteral("O1"), QString::fromUtf8(type));
    }

    // Leaves the display name as the only thing that varies; the type and ports are valid.
    auto named = [&](const QString &text) {
        return QStringList{QStringLiteral("eq")} + goodPortOptions() + QStringList{QStringLiteral("--name"), text};
    };
    QTest::newRow("name empty") << named(QString()) << QString() << "the display name is empty";
    QTest::newRow("name blank") << named(QStringLiteral("  ")) << QString() << "the display name is empty";
    // The character is named by its code point and not printed. A raw newline in the message would
    // also break the single line that refused() insists on.
    QTest::newRow("name with newline") << named(QStringLiteral("a\nb")) << QString()
                                       << "the display name holds the character U+000A";
    QTest::newRow("name with escape") << named(QStringLiteral("a\x1b[1mb")) << QString()
                                      << "the display name holds the character U+001B";
    QTest::newRow("no name") << (QStringList{QStringLiteral("eq")} + goodPortOptions()) << QString()
                             << "--name is required";
    QTest::newRow("no outputs") << (QStringList{QStringLiteral("eq"), QStringLiteral("--inputs"), QStringLiteral("I1:0")} + name)
                                << QString() << "--outputs is required";
    // Each of the two names is valid alone, so only the repetition is at fault.
    QTest::newRow("name twice") << (named(QStringLiteral("a")) + name) << QString()
                                << "--name is given more than once";

    // This command line would succeed in an empty folder. Each row below spoils it by an added
    // option or by what already exists on disk.
    const QStringList good = QStringList{QStringLiteral("eq")} + goodPortOptions() + name;
    QTest::newRow("class not a name") << (good + QStringList{QStringLiteral("--class"), QStringLiteral("1eq")})
                                      << QString() << "--class: \"1eq\" is not a C++ class name";
    QTest::newRow("class with a path") << (good + QStringList{QStringLiteral("--class"), QStringLiteral("../eq")})
                                       << QString() << "--class: \"../eq\" is not a C++ class name";
    // CBlock is a valid class name, but file names are the class name in lower case, and cblock.h
    // is the library's own header.
    QTest::newRow("class as the library's") << (good + QStringList{QStringLiteral("--class"), QStringLiteral("CBlock")})
                                            << QString() << "would be named as a header of the block library";
    QTest::newRow("locale with a path") << (good + QStringList{QStringLiteral("--locale"), QStringLiteral("../en")})
                                        << QString() << "--locale: \"../en\" is not a locale name";
    // Each locale has one .ts file named after it, so a second "en" would mean the same file
    // again.
    QTest::newRow("locale twice") << (good + QStringList{QStringLiteral("--locale"), QStringLiteral("en"),
                                                         QStringLiteral("--locale"), QStringLiteral("en")})
                                  << QString() << "--locale: en is given twice";
    QTest::newRow("unknown option") << (good + QStringList{QStringLiteral("--baseline"), QStringLiteral("b.json")})
                                    << QString() << "Unknown option 'baseline'";

    // Without --dir the folder is the type identifier followed by "block", here "eqblock".
    // refused() creates it beforehand.
    QTest::newRow("default folder exists") << good << QStringLiteral("eqblock")
                                           << "the folder eqblock exists already";
    QTest::newRow("given folder exists") << (good + QStringList{QStringLiteral("--dir"), QStringLiteral("mine")})
                                         << QStringLiteral("mine") << "the folder mine exists already";
    // Only the last part of the path, "such", would be created. A missing parent is an error and
    // is not made on the way.
    QTest::newRow("parent missing") << (good + QStringList{QStringLiteral("--dir"), QStringLiteral("no/such")})
                                    << QString() << "no, which would hold such, does not exist";
}

void tst_NewBlock::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, existing);
    QFETCH(QString, message);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The file inside gives the later comparison contents to check, so overwriting the author's
    // file would show as well as adding to the folder.
    if (!existing.isEmpty()) {
        QVERIFY(QDir(work.path()).mkdir(existing));
        QFile mine(work.filePath(existing + QStringLiteral("/mine.txt")));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("the author's own\n");
    }
    // Taken after the block above has closed `mine`, which flushes its text to disk; the snapshot
    // therefore holds the full contents.
    const QStringList before = tree(work.path());

    const Run run = newBlock(arguments, work.path());
    // Every refusal shares the exit status 2, so the message is what tells the reasons apart.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.startsWith(QStringLiteral("fbd-new-block: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Exactly one newline means one line of explanation, with no usage text after it.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(run.out, QString());
    // The same tree as before also rules out a half-written project or a leftover temporary
    // folder.
    QCOMPARE(tree(work.path()), before);
}

// `base` is the class name in lower case, or the type identifier followed by "plugin" without
// --class. `icon` is the type identifier itself, which written() also looks for in the source.
void tst_NewBlock::written_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QStringList>("locales");

    QTest::newRow("defaults, one locale")
        << QStringList{QStringLiteral("eq"), QStringLiteral("--locale"), QStringLiteral("en")}
        << QStringLiteral("eqblock") << QStringLiteral("eqplugin") << QStringLiteral("eq")
        << QStringList{QStringLiteral("en")};
    // The folder's space and umlaut test the handling of paths, and the underscore in zh_CN must
    // survive into the file name notequal_zh_CN.ts.
    QTest::newRow("class, folder, two locales")
        << QStringList{QStringLiteral("ne_2"), QStringLiteral("--class"), QStringLiteral("NotEqual"),
                       QStringLiteral("--dir"), QStringLiteral("blocks ä"), QStringLiteral("--locale"),
                       QStringLiteral("de"), QStringLiteral("--locale"), QStringLiteral("zh_CN")}
        << QStringLiteral("blocks ä") << QStringLiteral("notequal") << QStringLiteral("ne_2")
        << QStringList{QStringLiteral("de"), QStringLiteral("zh_CN")};
    QTest::newRow("no locale")
        << QStringList{QStringLiteral("eq")} << QStringLiteral("eqblock") << QStringLiteral("eqplugin")
        << QStringLiteral("eq") << QStringList();
}

void tst_NewBlock::written()
{
    QFETCH(QStringList, options);
    QFETCH(QString, folder);
    QFETCH(QString, base);
    QFETCH(QString, icon);
    QFETCH(QStringList, locales);

    // What ends or changes a C++ literal, XML's and Markdown's markup, and text beyond ASCII.
    const QString displayName = QStringLiteral("等于 \"a\\b\" \?\?= <&> 'x' *y*");
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const Run run = newBlock(options + goodPortOptions() + QStringList{QStringLiteral("--name"), displayName},
                             work.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Success is silent on stderr, so a mere warning fails the row.
    QCOMPARE(run.err, QString());

    const QDir dir(work.filePath(folder));
    // Folders are listed beside the files in them because tree() reports both.
    QStringList expected = {QStringLiteral("CMakeLists.txt"), QStringLiteral("README.md"),
                            QStringLiteral("icon"), QStringLiteral("icon/") + icon + QStringLiteral(".png"),
                            base + QStringLiteral(".cpp"), base + QStringLiteral(".h"),
                            base + QStringLiteral(".pro"), base + QStringLiteral(".qrc"),
                            // for git and CI
                            QStringLiteral(".gitignore"), QStringLiteral("ci.sh"), QStringLiteral("ci"),
                            QStringLiteral("ci/README.md"), QStringLiteral(".github"),
                            QStringLiteral(".github/workflows"), QStringLiteral(".github/workflows/ci.yml")};
    for (const QString &locale : locales)
        expected << base + QLatin1Char('_') + locale + QStringLiteral(".ts");
    expected.sort();
    // The hex after "=" is cut off below, which leaves the bare paths to compare. An extra file
    // fails the row as a missing one does.
    QStringList files = tree(dir.path());
    for (QString &f : files)
        f = f.section(QLatin1Char('='), 0, 0);
    QCOMPARE(files, expected);
    // Only the project: no staging folder left beside it.
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{folder});

    const QByteArray source = readFile(dir.filePath(base + QStringLiteral(".cpp")));
    QVERIFY2(source.contains("QObject::tr(\"等于 \\\"a\\\\b\\\" \\?\\?= <&> 'x' *y*\")"), source.constData());
    QVERIFY2(source.contains("QString::fromUtf8(\"" + icon.toUtf8() + "\")"), source.constData());
    // The type given as 0 and the one given as PortReal come out alike. The text is matched across
    // lines, so the order of the ports and the indentation count too.
    QVERIFY(source.contains("addInPort(CPort(this, QString::fromUtf8(\"I1\"), PortReal));\n"
                            "    addInPort(CPort(this, QString::fromUtf8(\"I2\"), PortReal));\n"
                            "    addOutPort(CPort(this, QString::fromUtf8(\"O1\"), PortBool));"));

    for (const QString &locale : locales) {
        // Exactly two texts are expected, hence a single message: for "de", the name itself and
        // then the name followed by " [de]".
        const QByteArray ts = readFile(dir.filePath(base + QLatin1Char('_') + locale + QStringLiteral(".ts")));
        // Translated as anything but itself, the name shows whether it goes through the
        // translation.
        QCOMPARE(tsTexts(ts), (QStringList{displayName, displayName + QStringLiteral(" [") + locale
                                                            + QLatin1Char(']')}));
        // The context has to match the class in QObject::tr() of the source, or the translation
        // would not be found at run time.
        QVERIFY2(ts.contains("<name>QObject</name>"), ts.constData());
        QVERIFY2(ts.contains("language=\"" + locale.toUtf8() + "\""), ts.constData());
    }
    const QByteArray cmake = readFile(dir.filePath(QStringLiteral("CMakeLists.txt")));
    const QByteArray pro = readFile(dir.filePath(base + QStringLiteral(".pro")));
    if (locales.isEmpty()) {
        // The closing bracket directly after the base name shows that no LOCALE argument is
        // written, not even an empty one.
        QVERIFY2(cmake.contains("fbd_add_block_test(" + base.toUtf8() + ")\n"), cmake.constData());
        QVERIFY2(!pro.contains("TRANSLATIONS") && !pro.contains("FBD_TEST_LOCALES"), pro.constData());
    } else {
        // All locales go into one call in the order given, as in fbd_add_block_test(notequal
        // LOCALE de zh_CN).
        QVERIFY2(cmake.contains("fbd_add_block_test(" + base.toUtf8() + " LOCALE "
                                + locales.join(QLatin1Char(' ')).toUtf8() + ")\n"),
                 cmake.constData());
        QVERIFY2(pro.contains("FBD_TEST_LOCALES = " + locales.join(QLatin1Char(' ')).toUtf8() + "\n"),
                 pro.constData());
    }
    // The CI script builds, tests (against the baseline, where committed) and keeps the
    // JUnit reports; the workflow runs it and keeps them; git ignores the build folders.
    const QFileInfo ci(dir.filePath(QStringLiteral("ci.sh")));
#ifndef Q_OS_WIN
    // Windows has no execute permission bit to look for, so this holds elsewhere only.
    QVERIFY(ci.isExecutable());
#endif
    const QByteArray script = readFile(ci.filePath());
    for (const char *part : {"cmake --build", "ctest --test-dir", "-DFBD_JUNIT_DIR=", "baseline.json"})
        QVERIFY2(script.contains(part), script.constData());
    const QByteArray workflow = readFile(dir.filePath(QStringLiteral(".github/workflows/ci.yml")));
    for (const char *part : {"run: ./ci.sh", "upload-artifact", "build-ci/junit/"})
        QVERIFY2(workflow.contains(part), workflow.constData());
    QVERIFY(readFile(dir.filePath(QStringLiteral(".gitignore"))).startsWith("# Build folders"));
    QVERIFY2(cmake.contains("the target " + base.toUtf8() + "_baseline"), cmake.constData());
    const QByteArray readme = readFile(dir.filePath(QStringLiteral("README.md")));
    // Markdown needs other escapes than C++: here <&> becomes \<\&\> and *y* becomes \*y\*, so
    // that the name is shown literally and not as markup.
    QVERIFY2(readme.contains("等于 \\\"a\\\\b\\\" \\?\\?\\= \\<\\&\\> \\'x\\' \\*y\\*"), readme.constData());

    // 30 x 30 in the frame's grey and black alone, and told apart from another type's.
    const QImage image(dir.filePath(QStringLiteral("icon/") + icon + QStringLiteral(".png")));
    // An icon that is missing or unreadable loads as a null image of size 0 x 0 and fails here.
    QCOMPARE(image.size(), QSize(30, 30));
    // Fully transparent pixels are skipped, and the others are entered without their alpha, so a
    // softened edge counts as its base colour.
    QSet<QRgb> colours;
    int black = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p))
                colours.insert(qRgb(qRed(p), qGreen(p), qBlue(p)));
            // Adds 1 for an opaque black pixel only; a half-transparent black one is in `colours`
            // but not in this count.
            black += p == qRgba(0, 0, 0, 255);
        }
    }
    // The sets must be equal, so a third colour fails and so does the absence of either of these
    // two.
    QCOMPARE(colours, (QSet<QRgb>{qRgb(0x1f, 0x1f, 0x1f), qRgb(0, 0, 0)}));
    QVERIFY2(black > 10, "the type identifier is not on the icon");
    QTemporaryDir other;
    QVERIFY(other.isValid());
    // The second project has the same ports and differs in its type identifier and display name.
    // It goes to a folder of its own, so the first project stays as it was checked.
    QCOMPARE(newBlock(QStringList{QStringLiteral("gt")} + goodPortOptions()
                          + QStringList{QStringLiteral("--name"), QStringLiteral("x")},
                      other.path()).exitCode,
             0);
    QVERIFY(QImage(other.filePath(QStringLiteral("gtblock/icon/gt.png"))) != image);
}

// No GUI application is needed: QImage reads and compares pictures without one, so the test runs
// without a display.
QTEST_GUILESS_MAIN(tst_NewBlock)
#include "tst_newblock.moc"
