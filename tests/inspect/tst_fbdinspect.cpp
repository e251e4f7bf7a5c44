// fbd-inspect run as a user runs it, on the built module and on everything that is not one.

#include <QtCore/qlibraryinfo.h>
#include <QtCore/qprocess.h>
#include <QtCore/qstandardpaths.h>
#include <QtCore/qtemporarydir.h>
#include <QtCore/qxmlstream.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

#ifdef Q_OS_UNIX
#  include <cstdio>
#  include <cstring>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

#include "inspectrun.h"

using Run = InspectRun;

#ifdef Q_OS_UNIX
// A socket bound at `path`, which no one can open as a file, or -1.
static int socketAt(const QByteArray &path)
{
    // Zero-filled so that the path copied below ends in a zero byte without one being written: the
    // length check leaves at least one byte of sun_path untouched.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The comparison refuses a path that would fill sun_path exactly, as no byte would be left for
    // the terminating zero. With Linux's 108 bytes, a path of 107 bytes is taken and one of 108
    // gives -1.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // A failed socket() skips this branch, and its -1 is returned as it is. When bind() fails the
    // descriptor is closed here, so that a caller given -1 has nothing to clean up.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // The caller owns the descriptor. Closing it does not remove the name that bind() made in the
    // folder: that goes with an unlink or with the temporary folder.
    return fd;
}
#endif

// Runs fbd-inspect as a child process in each test and judges it from outside: by its exit status,
// standard output, standard error and the files it leaves. The statuses expected are 0 for a good
// run, 1 for a rejection or an output that could not be written, and 2 for a usage error. A slot
// ending in _data fills the table whose rows QtTest hands one by one to the slot of the same name.
// A debug build of the module brings one warning more, so several expectations turn on
// FBD_MODULE_DEBUG.
class tst_FbdInspect : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void reportsModule();
    void json();
    void badInput_data();
    void badInput();
    void folder();
    void oddEntries_data();
    void oddEntries();
    void namedPathAsTheSystemOpensIt();
    void translation_data();
    void translation();
    void render();
    void renderTooLarge_data();
    void renderTooLarge();
    void renderManyInAGrid();
    void create();
    void usageErrors_data();
    void usageErrors();
    void usageErrorSaid_data();
    void usageErrorSaid();
    void standardOutputClosed();
    void moduleTextShownAsItIs();
    void literalsOutliveTheModule_data();
    void literalsOutliveTheModule();
    void quiet();
    void desktopPlatformNamed_data();
    void desktopPlatformNamed();
    void summaryLine_data();
    void summaryLine();
    void jsonRun();
    void helpBreaksBetweenSentences();
    void outputCannotBeWritten_data();
    void outputCannotBeWritten();
    void unreachable_data();
    void unreachable();
    void outputKeptOnFullDisk_data();
    void outputKeptOnFullDisk();
    void junitReaderLeft();
    void junitSuitesAsGiven_data();
    void junitSuitesAsGiven();

private:
    // Shared by badInput_data() and summaryLine_data(). It is a member because the rows hold paths
    // alone: the files must still be there when the test functions run, after the data functions
    // have returned.
    QTemporaryDir m_dir;
    // Opened by badInput_data() for its socket row and closed by cleanupTestCase(); -1 while there
    // is none.
    int m_socket = -1;
};

void tst_FbdInspect::cleanupTestCase()
{
#ifdef Q_OS_UNIX
    // Still -1 when badInput_data() has not run, as when a single other test is chosen on the
    // command line.
    if (m_socket >= 0)
        close(m_socket);
#endif
}

// Looks for whole pieces of the text report, column spacing included, so a change of the report's
// layout fails here as well as a change of its values.
void tst_FbdInspect::reportsModule()
{
    const Run run = inspect({modulePath()});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.text().split(QLatin1Char('\n'));
    // The first line carries the verdict after the module's path. badInput() and
    // desktopPlatformNamed() count on the same form.
    QCOMPARE(lines.value(0), modulePath() + QStringLiteral(": accepted"));
    // The literals hold Chinese text in UTF-8, hence fromUtf8() in the loop: fromLatin1() would
    // turn each byte into a character of its own and find nothing.
    for (const char *expected : {"IID           FBD Interface/1.0", "class name    cmplePlugin",
                                 "type          ltet", "display name  小于等于(D)",
                                 "_ShowName     小于等于(D)", "I1   0 PortReal",
                                 "I2   0 PortReal", "O1   2 PortBool",
                                 "icon          30x30, the file at :/icon/ltet.png"}) {
        QVERIFY2(run.text().contains(QString::fromUtf8(expected)), expected);
    }
    // Twenty checks either way: 18 passed and 2 skipped, or 17 passed, 1 warning and 2 skipped
    // when the module is a debug build. A check added to the tool changes both texts.
    QVERIFY2(run.text().contains(FBD_MODULE_DEBUG ? QLatin1String("17 passed, 1 warning, 2 skipped")
                                                  : QLatin1String("checks        18 passed, 2 skipped\n")),
             run.out.constData());
    // Inputs are listed before outputs, in port order.
    QVERIFY(run.text().indexOf(QLatin1String("I1 ")) < run.text().indexOf(QLatin1String("I2 ")));
    // indexOf() gives -1 for a text that is missing, which would pass as the smaller position. The
    // order checks can be relied on because the loop above has already found a row for each port.
    QVERIFY(run.text().indexOf(QLatin1String("I2 ")) < run.text().indexOf(QLatin1String("O1 ")));
}

// Checks the same module as reportsModule(), but field by field in the parsed report. The key
// names are spelled out here, so renaming one in the tool's output fails this test.
void tst_FbdInspect::json()
{
    const Run run = inspect({QStringLiteral("--json"), modulePath()});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject module = run.onlyModule();
    QCOMPARE(module.value(QLatin1String("path")).toString(), modulePath());
    QCOMPARE(module.value(QLatin1String("accepted")).toBool(), true);
    QCOMPARE(module.value(QLatin1String("status")).toString(), QStringLiteral("accepted"));
    // The keys of a rejection are absent from an accepted entry, not present and empty; badInput()
    // reads "error" from a rejected one.
    QVERIFY(!module.contains(QLatin1String("error")));
    QVERIFY(!module.contains(QLatin1String("stage")));

    const QJsonObject metadata = module.value(QLatin1String("metadata")).toObject();
    QCOMPARE(metadata.value(QLatin1String("IID")).toString(), QStringLiteral("FBD Interface/1.0"));
    QCOMPARE(metadata.value(QLatin1String("className")).toString(), QStringLiteral("cmplePlugin"));
    // QCOMPARE wants both sides of one type, so the macro's number is converted to bool.
    QCOMPARE(metadata.value(QLatin1String("debug")).toBool(), bool(FBD_MODULE_DEBUG));
    // Qt 5.13 and later write major and minor only; earlier releases the patch level too.
    const QString version = QString::number(QT_VERSION_MAJOR) + QLatin1Char('.')
        + QString::number(QT_VERSION_MINOR);
    // Built with Qt 5.12.8 the expected text is "5.12.8"; built with 5.15.2 it is "5.15".
    QCOMPARE(metadata.value(QLatin1String("qtVersion")).toString(),
             QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
                 ? version : version + QLatin1Char('.') + QString::number(QT_VERSION_PATCH));

    const QJsonObject block = module.value(QLatin1String("block")).toObject();
    QCOMPARE(block.value(QLatin1String("typeName")).toString(), QStringLiteral("ltet"));
    QCOMPARE(block.value(QLatin1String("showName")).toString(), QString::fromUtf8("小于等于(D)"));
    QCOMPARE(block.value(QLatin1String("_ShowName")).toString(), QString::fromUtf8("小于等于(D)"));
    // Builds the expected form of one port. It returns a QJsonValue so that a braced list of calls
    // makes an array with one element per port.
    auto port = [](const char *name, int type) {
        return QJsonValue(QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                                      {QStringLiteral("dataType"), type}});
    };
    // Strips the readable type name, so that the comparisons below cover a port's name and type
    // number and nothing else. The array comes in by value: the report's own copy keeps its names.
    auto withoutNames = [](QJsonArray ports) {
        for (int i = 0; i < ports.size(); ++i) {
            // toObject() gives a copy, so removing the key changes nothing in the array until the
            // object is assigned back to its place.
            QJsonObject p = ports.at(i).toObject();
            p.remove(QStringLiteral("dataTypeName"));
            ports[i] = p;
        }
        return ports;
    };
    QCOMPARE(withoutNames(block.value(QLatin1String("inputs")).toArray()),
             (QJsonArray{port("I1", 0), port("I2", 0)}));
    QCOMPARE(withoutNames(block.value(QLatin1String("outputs")).toArray()),
             (QJsonArray{port("O1", 2)}));
    // The type name that withoutNames() took away is checked here, on the output: type 2 goes with
    // PortBool.
    QCOMPARE(block.value(QLatin1String("outputs")).toArray().at(0).toObject()
                 .value(QLatin1String("dataTypeName")).toString(), QStringLiteral("PortBool"));
    const QJsonObject icon = block.value(QLatin1String("icon")).toObject();
    QCOMPARE(icon.value(QLatin1String("path")).toString(), QStringLiteral(":/icon/ltet.png"));
    QCOMPARE(icon.value(QLatin1String("resolves")).toBool(), true);
    QCOMPARE(icon.value(QLatin1String("isThatFile")).toBool(), true);
    // The inner array is wrapped in a QJsonValue so that the braces make an array holding one
    // size, [[30, 30]]. Without the wrapper they could be read as a copy of the inner array, [30,
    // 30].
    QCOMPARE(icon.value(QLatin1String("sizes")).toArray(), (QJsonArray{QJsonValue(QJsonArray{30, 30})}));
}

// Each row gives a path and a piece of the reason expected for it. The piece is searched for, not
// compared whole, so the tool may say more around it.
void tst_FbdInspect::badInput_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    // The folder must exist before any path is built. An invalid QTemporaryDir has an empty path,
    // and dir + "/empty.so" would then name a file in the root folder.
    QVERIFY(m_dir.isValid());
    const QString dir = m_dir.path();

    // This file is never created; the name alone makes the row.
    QTest::newRow("missing") << dir + "/missing.so" << "no such file or directory";

    const QString empty = dir + "/empty.so";
    QVERIFY(writeFile(empty, QByteArray()));
    QTest::newRow("empty") << empty << "empty file";

    const QString text = dir + "/notes.so";
    // The name ends like a library's, so the verdict has to come from the content.
    QVERIFY(writeFile(text, "A text file\nwith a library's name.\n"));
    QTest::newRow("text") << text << "a text file, not a library";

    QFile module(modulePath());
    QVERIFY(module.open(QIODevice::ReadOnly));
    const QString truncated = dir + "/libtruncated.so";
    // The first third of the real module: it begins as a library should, and what the beginning
    // refers to further on is cut off.
    QVERIFY(writeFile(truncated, module.read(module.size() / 3)));
    QTest::newRow("truncated") << truncated << "damaged or truncated";

    QTest::newRow("not a Qt plug-in") << QStringLiteral(FIXTURE_PLAINLIB) << "not a Qt plug-in";
    QTest::newRow("root is not a block") << QStringLiteral(FIXTURE_NOTABLOCK)
                                         << "of class NotABlock, is not a block";
    // The expected text spells out the missing declaration, so this case has to be told apart from
    // a root object that is no block at all, as in the row before.
    QTest::newRow("block without Q_INTERFACES")
        << fixturePath(QStringLiteral("no_interfaces"))
        << "is not a block: it derives from CBlock but does not declare Q_INTERFACES(CBlock)";
    // Only the ELF loader names the library it did not find.
#ifdef Q_OS_LINUX
    QTest::newRow("missing dependency") << QStringLiteral(FIXTURE_MISSINGDEP)
                                        << FIXTURE_DEPENDENCY_NAME;
#else
    QTest::newRow("missing dependency") << QStringLiteral(FIXTURE_MISSINGDEP) << "cannot be loaded";
#endif

    const QDir imageFormats(QLibraryInfo::location(QLibraryInfo::PluginsPath)
                            + QStringLiteral("/imageformats"));
    // The pattern leaves room for the platform's prefix and suffix around the name, as in
    // libqico.so or qico.dll.
    const QStringList ico = imageFormats.entryList({QStringLiteral("*qico*")}, QDir::Files);
    // A Qt installation may come without this image plug-in. The row is then left out, and the
    // test does not fail for it.
    if (!ico.isEmpty()) {
        QTest::newRow("other interface")
            << imageFormats.filePath(ico.first())
            << "interface \"org.qt-project.Qt.QImageIOHandlerFactoryInterface\", not \"FBD "
               "Interface/1.0\"; a block module's class declares Q_PLUGIN_METADATA(IID CBlock_iid)";
    }

#ifdef Q_OS_UNIX
    // A socket cannot be opened as a file, not even by root.
    const QByteArray socketPath = QFile::encodeName(dir + "/libsocket.so");
    // Kept as bytes in the file-name encoding, since bind() takes bytes; decodeName() below turns
    // the path back into the text that the report should show.
    m_socket = socketAt(socketPath);
    // -1 comes back when the temporary folder's path is too long for a socket address as well as
    // when the system refuses, and either one fails the data function here.
    QVERIFY(m_socket >= 0);
    QTest::newRow("socket") << QFile::decodeName(socketPath) << "not a regular file: a socket";

    // Permissions do not hold root back.
    if (geteuid() != 0) {
        const QString unreadable = dir + "/libunreadable.so";
        QVERIFY(QFile::copy(modulePath(), unreadable));
        // Done after the copy, as the file has to be written first. Write permission alone makes
        // opening it for reading fail. Removing the file depends on the folder's permissions, so
        // m_dir can still be cleaned up.
        QVERIFY(QFile::setPermissions(unreadable, QFileDevice::WriteOwner));
        QTest::newRow("unreadable") << unreadable << "cannot be read";
    }
#endif
}

// Gives the bad path first and the good module second, so that the second line shows the run went
// on. The bad path is then run alone with --json, to find the same reason in the "error" field.
void tst_FbdInspect::badInput()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    // The run goes on to the next path after a rejection.
    const Run run = inspect({path, modulePath()});
    // One rejected path among those named on the command line fails the run, although the other is
    // accepted. A folder is judged differently: see folder().
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = run.text().split(QLatin1Char('\n'));
    // The report shows absolute paths, while a row's path may come from a build macro in another
    // form, so it is made absolute before comparing.
    const QString expected = QFileInfo(path).absoluteFilePath() + QStringLiteral(": rejected: ");
    QVERIFY2(lines.value(0).startsWith(expected), qPrintable(lines.value(0)));
    QVERIFY2(lines.value(0).contains(reason), qPrintable(lines.value(0)));
    QCOMPARE(lines.value(1), modulePath() + QStringLiteral(": accepted"));

    const QJsonObject entry = inspect({QStringLiteral("--json"), path}).onlyModule();
    // The default of true makes a missing "accepted" key fail. With toBool()'s usual default, an
    // absent key would look like the expected false.
    QCOMPARE(entry.value(QLatin1String("accepted")).toBool(true), false);
    QCOMPARE(entry.value(QLatin1String("status")).toString(), QStringLiteral("rejected"));
    QVERIFY(entry.value(QLatin1String("error")).toString().contains(reason));
}

// Indexes a report's entries by file name without the folder. Two entries of one name would leave
// the later one alone in the hash, so folder() uses this for the flat listing and reads the array
// by position once a second copy of the module lies in a subfolder.
static QHash<QString, QJsonObject> byFileName(const Run &run)
{
    QHash<QString, QJsonObject> found;
    const QJsonArray modules = run.modules();
    for (const QJsonValue &value : modules) {
        const QJsonObject module = value.toObject();
        found.insert(QFileInfo(module.value(QLatin1String("path")).toString()).fileName(), module);
    }
    return found;
}

// Builds one folder step by step and runs the tool on it after each change: first with a module, a
// translation, a text file, an empty subfolder and a library that is no plug-in, then without that
// library, then with a second copy of the module in the subfolder. The order matters, since each
// later count rests on what the earlier steps left.
void tst_FbdInspect::folder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QFileInfo(modulePath()).fileName());
    QVERIFY(QFile::copy(modulePath(), copy));
    // The installed layout: each module's translation beside it.
    QVERIFY(QFile::copy(QStringLiteral(FBD_TRANSLATIONS_DIR) + QStringLiteral("/cmpleplugin_en.qm"),
                        dir.filePath(QStringLiteral("cmpleplugin_en.qm"))));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("readme.txt")), "not a module\n"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("more")));
    // The library keeps its platform file name, so that the tool takes it for a library by its
    // name and does not skip it like readme.txt.
    const QString plainName = QFileInfo(QStringLiteral(FIXTURE_PLAINLIB)).fileName();
    QVERIFY(QFile::copy(QStringLiteral(FIXTURE_PLAINLIB), dir.filePath(plainName)));

    Run run = inspect({QStringLiteral("--json"), dir.path()});
    // One accepted module is enough for a folder; a library that is no block module is
    // not the editor's concern.
    QCOMPARE(run.exitCode, 0);
    // Five entries were put in the folder and four are reported: the module, readme.txt, "more"
    // and the plain library.
    QHash<QString, QJsonObject> found = byFileName(run);
    // The translation beside the module is not listed at all.
    QCOMPARE(found.size(), 4);
    QVERIFY(!found.contains(QStringLiteral("cmpleplugin_en.qm")));
    QCOMPARE(found.value(QFileInfo(copy).fileName()).value(QLatin1String("status")).toString(),
             QStringLiteral("accepted"));
    for (const char *skipped : {"readme.txt", "more"}) {
        const QJsonObject entry = found.value(QLatin1String(skipped));
        QCOMPARE(entry.value(QLatin1String("status")).toString(), QStringLiteral("skipped"));
        // A skipped entry is not accepted either, so a reader of the report needs "status" to tell
        // skipped from rejected.
        QCOMPARE(entry.value(QLatin1String("accepted")).toBool(true), false);
    }
    QCOMPARE(found.value(QStringLiteral("more")).value(QLatin1String("error")).toString(),
             QStringLiteral("a folder; not searched"));
    QCOMPARE(found.value(plainName).value(QLatin1String("status")).toString(),
             QStringLiteral("rejected"));

    // The counts have to add up to the four entries found above: one accepted, one rejected and
    // two skipped. The default of -1 keeps a missing count from passing as a zero.
    const QJsonObject counts = QJsonDocument::fromJson(run.out).object().value(QLatin1String("run")).toObject();
    QCOMPARE(counts.value(QLatin1String("accepted")).toInt(-1), 1);
    QCOMPARE(counts.value(QLatin1String("rejected")).toInt(-1), 1);
    QCOMPARE(counts.value(QLatin1String("skipped")).toInt(-1), 2);
    QCOMPARE(counts.value(QLatin1String("warnings")).toInt(-1), FBD_MODULE_DEBUG ? 1 : 0);
    const Run text = inspect({dir.path()});
    QVERIFY2(text.text().contains(dir.filePath(QStringLiteral("readme.txt"))
                                  + QStringLiteral(": skipped: not a library by its name")),
             text.out.constData());
    QVERIFY2(!text.text().contains(QLatin1String("_en.qm")), text.out.constData());
    // The modules counted are the accepted and the rejected, 1 + 1 = 2; skipped files are counted
    // apart. The newline at the start of the expected text makes sure that the summary is a line
    // of its own.
    QVERIFY2(text.text().endsWith(FBD_MODULE_DEBUG
                                      ? QLatin1String("\n2 modules: 1 accepted, 1 rejected; 1 warning; 2 files skipped\n")
                                      : QLatin1String("\n2 modules: 1 accepted, 1 rejected; 0 warnings; 2 files skipped\n")),
             text.out.constData());
    // Under --strict, a library that is no good module fails the folder.
    QCOMPARE(inspect({QStringLiteral("--strict"), dir.path()}).exitCode, 1);
    // With the plain library gone, an accepted module and skipped entries remain. --strict then
    // gives 0, except for a debug build, whose warning is enough to fail it.
    QVERIFY(QFile::remove(dir.filePath(plainName)));
    QCOMPARE(inspect({QStringLiteral("--strict"), dir.path()}).exitCode, FBD_MODULE_DEBUG ? 1 : 0);

    // --recursive searches the subfolder, where a second copy gives the same type again.
    QVERIFY(QFile::copy(modulePath(), dir.filePath(QStringLiteral("more/") + QFileInfo(copy).fileName())));
    // Run again on the same folder, now with both copies in reach. The earlier result in "run" is
    // replaced.
    run = inspect({QStringLiteral("--json"), QStringLiteral("--recursive"), dir.path()});
    QCOMPARE(run.exitCode, 1);
    const QJsonArray modules = run.modules();
    // The module, its copy in "more" and readme.txt. A subfolder that is searched no longer has a
    // skipped entry of its own.
    QCOMPARE(modules.size(), 3); // the translation not listed
    // The entries come in order: the copy in the subfolder stands after the module above it.
    const QJsonObject inner = modules.at(1).toObject();
    QCOMPARE(inner.value(QLatin1String("path")).toString(),
             dir.filePath(QStringLiteral("more/") + QFileInfo(copy).fileName()));
    // The failure lands on the second module met with a given type, which is also why this run
    // ends with 1.
    QCOMPARE(checkResult(inner, QStringLiteral("unique-type")), QStringLiteral("fail"));

    // A folder with no block module in it fails.
    QTemporaryDir emptyDir;
    // A skipped file does not count as a module, so a folder holding nothing else fails like an
    // empty one.
    QVERIFY(writeFile(emptyDir.filePath(QStringLiteral("readme.txt")), "nothing\n"));
    QCOMPARE(inspect({emptyDir.path()}).exitCode, 1);
    QTemporaryDir bareDir;
    // No file at all is a case with its own message; the folder itself is reported as rejected.
    const Run bare = inspect({bareDir.path()});
    QCOMPARE(bare.exitCode, 1);
    QVERIFY(bare.text().contains(QLatin1String("rejected: a folder without files")));
}

// The kind tells oddEntries() how to make the entry, as these cannot be prepared as ordinary
// files. The names are bytes, since one of them has no spelling in a QString.
void tst_FbdInspect::oddEntries_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("kind"); // "fifo", "socket", "copy" or "loop"
    QTest::addColumn<QString>("reason");
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO") << QByteArray("libz.so") << "fifo" << "not a regular file: a FIFO";
    QTest::newRow("socket") << QByteArray("libsocket.so") << "socket" << "not a regular file: a socket";
    QTest::newRow("symbolic-link loop") << QByteArray("libloop.so") << "loop" << "a symbolic-link loop";
    // 0xff and 0xfe occur nowhere in valid UTF-8. The second escape ends at the dot, which is no
    // hexadecimal digit.
    QTest::newRow("name not valid UTF-8") << QByteArray("lib\xff\xfe.so") << "copy"
                                          << "its name is not valid in the file-name encoding";
#endif
}

// Entries of a folder that are no module file, named like one: each gets its line, and
// nothing hangs.
void tst_FbdInspect::oddEntries()
{
#ifndef Q_OS_UNIX
    QSKIP("FIFOs, sockets and undecodable names are Unix's");
#else
    QFETCH(QByteArray, name);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A good module beside the odd entry, so that the folder passes without --strict and the odd
    // entry alone decides the strict run.
    QVERIFY(QFile::copy(modulePath(), dir.filePath(QFileInfo(modulePath()).fileName())));
    // Joined as bytes: passing the name through QString and encodeName() would not keep the two
    // undecodable bytes.
    const QByteArray entry = QFile::encodeName(dir.path()) + '/' + name;
    int socketFd = -1;
    if (kind == QLatin1String("fifo")) {
        // Nothing ever writes to this FIFO, so a tool that simply opened it for reading would wait
        // without end.
        QCOMPARE(mkfifo(entry.constData(), 0600), 0);
    } else if (kind == QLatin1String("loop")) {
        // A link that leads to itself: the system gives up on resolving it, and there is no file
        // behind it to look at.
        QCOMPARE(symlink(entry.constData(), entry.constData()), 0);
    } else if (kind == QLatin1String("socket")) {
        socketFd = socketAt(entry);
        QVERIFY(socketFd >= 0);
    } else {
        // A complete copy of the module, so that the name is the one thing wrong with it. It is
        // written with fopen() because QFile takes its names as QString.
        const QByteArray module = readFile(modulePath());
        FILE *out = fopen(entry.constData(), "wb");
        QVERIFY(out);
        QCOMPARE(fwrite(module.constData(), 1, size_t(module.size()), out), size_t(module.size()));
        fclose(out);
    }
    // Both runs are made before anything about them is checked. A failing check returns from the
    // function, and the descriptor and the odd name would then be left behind.
    const Run run = inspect({QStringLiteral("--json"), dir.path()}, 60000);
    const int strictStatus = inspect({QStringLiteral("--strict"), dir.path()}, 60000).exitCode;
    if (socketFd >= 0)
        close(socketFd);
    // A name QTemporaryDir cannot spell.
    unlink(entry.constData());
    QVERIFY(run.finished);
    const QJsonArray modules = run.modules();
    // The good module and the odd entry. The loop passes over the accepted one, and "odd" shows
    // afterwards that exactly one entry was left to check.
    QCOMPARE(modules.size(), 2);
    int odd = 0;
    for (const QJsonValue &value : modules) {
        const QJsonObject module = value.toObject();
        if (module.value(QLatin1String("status")).toString() == QLatin1String("accepted"))
            continue;
        ++odd;
        QCOMPARE(module.value(QLatin1String("status")).toString(), QStringLiteral("rejected"));
        QVERIFY2(module.value(QLatin1String("error")).toString().startsWith(reason),
                 qPrintable(module.value(QLatin1String("error")).toString()));
    }
    QCOMPARE(odd, 1);
    // No block module, so it fails the folder under --strict only.
    QCOMPARE(run.exitCode, 0);
    // The same folder and the same entries as the run above; --strict alone turns 0 into 1.
    QCOMPARE(strictStatus, 1);
#endif
}

// "link/../libx.so" is the libx.so in the folder above where the link leads, as the
// system opens it, not the one beside the link.
void tst_FbdInspect::namedPathAsTheSystemOpensIt()
{
#ifndef Q_OS_UNIX
    QSKIP("Symbolic links are Unix's");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QFileInfo(modulePath()).fileName();
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("real/inner")));
    // The two files share a name but hold different blocks, so the type name in the report tells
    // which was opened: "ltet" here in "real", "fx_sound" in the folder above.
    QVERIFY(QFile::copy(modulePath(), dir.filePath(QStringLiteral("real/") + name)));
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("sound")), dir.filePath(name)));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("real/inner")), dir.filePath(QStringLiteral("link"))));
    // Read as text, "link/.." cancels out and leaves the fixture in the top folder. Followed by
    // the system, the link leads to real/inner, ".." from there is "real", and the module there is
    // the one expected.
    const QString named = dir.filePath(QStringLiteral("link/../") + name);
    const Run run = inspect({QStringLiteral("--json"), named});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject module = run.onlyModule();
    // The report repeats the path with "link/.." still in it: shortening it would name the other
    // file.
    QCOMPARE(module.value(QLatin1String("path")).toString(), named);
    QCOMPARE(module.value(QLatin1String("block")).toObject().value(QLatin1String("typeName")).toString(),
             QStringLiteral("ltet"));
#endif
}

// Each row gives the options and the display name they should lead to. The Chinese name is the
// block's own text and stands wherever no translation is loaded.
void tst_FbdInspect::translation_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("name");
    const QString english = QStringLiteral("Less or equal (D)");
    const QString chinese = QString::fromUtf8("小于等于(D)");
    const QString dir = QStringLiteral(FBD_TRANSLATIONS_DIR);
    QTest::newRow("none") << QStringList() << chinese;
    QTest::newRow("--translation")
        << QStringList{QStringLiteral("--translation"), dir + QStringLiteral("/cmpleplugin_en.qm")}
        << english;
    QTest::newRow("--locale") << QStringList{QStringLiteral("--locale"), QStringLiteral("en"),
                                             QStringLiteral("--translation-dir"), dir}
                              << english;
    QTest::newRow("--locale falls back") << QStringList{QStringLiteral("--locale"),
                                                        QStringLiteral("en_US"),
                                                        QStringLiteral("--translation-dir"), dir}
                                         << english;
    // The build's translations folder is not compiled into the program.
    QTest::newRow("--locale without --translation-dir")
        << QStringList{QStringLiteral("--locale"), QStringLiteral("en")} << chinese;
    // A locale without a translation file is no error: translation() expects status 0 for this row
    // too, with the untranslated name.
    QTest::newRow("--locale without a file")
        << QStringList{QStringLiteral("--locale"), QStringLiteral("xx"),
                       QStringLiteral("--translation-dir"), dir}
        << chinese;
}

void tst_FbdInspect::translation()
{
    QFETCH(QStringList, options);
    QFETCH(QString, name);
    // QFETCH made "options" a copy of this row's value, so appending to it leaves the table as it
    // was.
    const Run run = inspect(options << QStringLiteral("--json") << modulePath());
    QCOMPARE(run.exitCode, 0);
    const QJsonObject block = run.onlyModule().value(QLatin1String("block")).toObject();
    QCOMPARE(block.value(QLatin1String("showName")).toString(), name);
    // The name is reported twice, as the block's display name and as its _ShowName, and a
    // translation has to reach both.
    QCOMPARE(block.value(QLatin1String("_ShowName")).toString(), name);
}

// Counts the pixels darker than mid-grey in the part of the area that lies inside the image. An
// area wholly outside gives an empty rectangle, whose bottom is above its top, so the loops do not
// run and the count is 0.
static int darkPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        // Each comparison adds 1 when the pixel is dark and 0 when it is not.
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += qGray(image.pixel(x, y)) < 128;
    }
    return count;
}

// Where the icon's opaque pixels appear unchanged, drawn pixel for pixel.
static QPoint findIcon(const QImage &image, const QImage &icon)
{
    // Tries each position at which the icon fits whole, row by row. An image smaller than the icon
    // leaves no position, and the search ends at once with (-1, -1).
    for (int y = 0; y + icon.height() <= image.height(); ++y) {
        for (int x = 0; x + icon.width() <= image.width(); ++x) {
            bool match = true;
            // "match" stands in both loop conditions, so the first differing pixel ends the
            // comparison at this position.
            for (int iy = 0; match && iy < icon.height(); ++iy) {
                for (int ix = 0; match && ix < icon.width(); ++ix) {
                    const QRgb p = icon.pixel(ix, iy);
                    // Pixels that are not fully opaque are passed over: drawing blends them with
                    // what is behind, so their colour in the image is not the icon's. The others
                    // must be equal as numbers, which requires images that give their colours in
                    // the same way; render() converts both to ARGB32.
                    match = qAlpha(p) != 255 || image.pixel(x + ix, y + iy) == p;
                }
            }
            if (match)
                return QPoint(x, y);
        }
    }
    // A position that no match can have; render() tells it by its negative x.
    return QPoint(-1, -1);
}

// Draws the module at scale 1 and at the default scale and finds the icon in the first drawing.
// The icon's place is then the origin from which the areas of title, inputs and outputs are
// measured, so the test does not depend on the margin around the box.
void tst_FbdInspect::render()
{
    // Run with QT_QPA_PLATFORM=offscreen, as the suite runs everything: on Windows, whose
    // offscreen platform has no fonts, the tool draws on its own platform all the same.
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString one = dir.filePath(QStringLiteral("one.png"));
    const QString two = dir.filePath(QStringLiteral("two.png"));
    // At scale 1 one pixel of the icon is one pixel of the drawing, which findIcon() needs.
    QCOMPARE(inspect({QStringLiteral("--render"), one, QStringLiteral("--scale"),
                      QStringLiteral("1"), modulePath()}).exitCode, 0);
    QCOMPARE(inspect({QStringLiteral("--render"), two, modulePath()}).exitCode, 0);
    const QImage image = QImage(one).convertToFormat(QImage::Format_ARGB32);
    const QImage doubled(two);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 160 && image.height() >= 30);
    // Scale 2 is the default and doubles everything.
    QCOMPARE(doubled.size(), image.size() * 2);

    // The committed file, brought to the drawing's format so that equal colours are equal numbers.
    const QImage icon = QImage(QStringLiteral(FBD_ICON_PATH)).convertToFormat(QImage::Format_ARGB32);
    const QPoint at = findIcon(image, icon);
    QVERIFY2(at.x() >= 0, "the icon is not drawn pixel for pixel");

    // Title and type beside the icon; port labels below it, inputs left, outputs right.
    const QRect title(at.x() + 32, at.y(), image.width() - at.x() - 32, 30);
    QVERIFY(darkPixels(image, title) > 30);
    // The areas below the icon begin 36 pixels under its top, that is 6 below its 30 rows. The
    // split is at half the image's width: with a width of 160 and the icon at x 14, the inputs'
    // area covers columns 8 to 79 and the outputs' columns 80 to 151.
    const int boxLeft = at.x() - 6;
    const int middle = image.width() / 2;
    const QRect inputs(boxLeft, at.y() + 36, middle - boxLeft, image.height() - at.y() - 36);
    const QRect outputs(middle, at.y() + 36, middle - boxLeft, inputs.height());
    QVERIFY(darkPixels(image, inputs) > 20);
    QVERIFY(darkPixels(image, outputs) > 10);
    // Two input labels against one output label, in areas of equal size. Labels drawn on the wrong
    // side would turn this around.
    QVERIFY(darkPixels(image, inputs) > darkPixels(image, outputs));

    // A title wider than the smallest box widens the box: its last glyph is drawn whole,
    // inside the frame, not cut at it.
    const QString wide = dir.filePath(QStringLiteral("wide.png"));
    QCOMPARE(inspect({QStringLiteral("--render"), wide, QStringLiteral("--scale"), QStringLiteral("1"),
                      fixturePath(QStringLiteral("odd_text"))}).exitCode, 0);
    const QImage drawn = QImage(wide).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!drawn.isNull());
    // In the title's rows, from the right: the frame, then background, then the title.
    const int row = at.y() + 7;
    // Walks in from the right edge to the first dark pixel, the frame. If there is none, the walk
    // ends at 0, titleEnd becomes -1, and a distance of 1 fails the check below.
    int frame = drawn.width() - 1;
    while (frame > 0 && qGray(drawn.pixel(frame, row)) >= 128)
        --frame;
    int titleEnd = frame - 1;
    // The limit is 200 here, not 128, so that the faint, smoothed edge of the last glyph counts as
    // part of the title.
    while (titleEnd > 0 && qGray(drawn.pixel(titleEnd, row)) >= 200)
        --titleEnd;
    // A distance of 3 means at least two columns of background between them: with the frame at 200
    // and the title ending at 197, columns 198 and 199 are clear.
    QVERIFY2(frame - titleEnd >= 3, qPrintable(QStringLiteral("title ends at %1, frame at %2")
                                                .arg(titleEnd).arg(frame)));
    // Shows that the box did grow. Without this, a title shortened to fit the smallest box would
    // pass the distance check as well.
    QVERIFY(drawn.width() > image.width());

    // Nothing accepted, nothing drawn.
    QVERIFY(inspect({QStringLiteral("--render"), one, QStringLiteral(FIXTURE_PLAINLIB)}).exitCode
            == 1);
}

// The expected messages carry exact numbers: of 200000 inputs 199901 are left out, so 99 are
// drawn. A change of the drawing's bounds has to be made here too.
void tst_FbdInspect::renderTooLarge_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("said");
    QTest::newRow("300,000 characters wide")
        << QStringLiteral(FIXTURE_BIG_WIDE)
        << "the block \"fx_big_wide\" is drawn shortened: its display name cut to 119 of 300000 characters";
    QTest::newRow("200,000 ports")
        << QStringLiteral(FIXTURE_BIG_PORTS)
        << "the block \"fx_big_ports\" is drawn shortened: 199901 of its 200000 inputs left out";
}

// A block too large to draw as it is is drawn shortened, and what was left out is said;
// the run is never killed for memory.  Under a limit of address space, so that a
// regression cannot take the machine's memory.
void tst_FbdInspect::renderTooLarge()
{
#ifndef Q_OS_LINUX
    QSKIP("prlimit is Linux's");
#else
    QFETCH(QString, module);
    QFETCH(QString, said);
    if (FBD_SANITIZED)
        QSKIP("the sanitizers reserve more address space than the bound allows");
    // findExecutable() searches PATH and gives an empty string when the program is not there.
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("no prlimit");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("blocks.png"));
    QProcess process;
    // The run's own memory, not its workers': a supervisor drawing the block whole would
    // need gigabytes.  A sanitizer's shadow memory takes more than any such limit allows:
    // there the drawing's own bound alone holds it.
    // Its checks go over 200,000 ports, for many seconds under a sanitizer: the timeout
    // a bound on a hang alone.
    const QStringList options{QStringLiteral("--timeout"), QStringLiteral("600"), QStringLiteral("--render"),
                              png, module};
    if (FBD_SANITIZED)
        startInspect(&process, options);
    else
        process.start(prlimit, QStringList{QStringLiteral("--data=1500000000"), QStringLiteral(FBD_INSPECT_PATH)} + options);
    // prlimit sets the limit and then becomes the command it was given, so the status and standard
    // error collected here are those of fbd-inspect.
    const Run run = finishInspect(&process);
    QVERIFY2(run.finished, qPrintable(run.err));
    // Shortening a block is no failure: the run says so on standard error and still ends with 0.
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains(QStringLiteral("fbd-inspect: ") + png + QStringLiteral(": ") + said + QLatin1Char('\n')),
             qPrintable(run.err));
    const QImage image(png);
    QVERIFY(!image.isNull());
    // Loose bounds on the finished picture, which is drawn at the default scale of 2.
    QVERIFY2(image.width() < 4000 && image.height() < 8000,
             qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
#endif
}

// Many blocks are laid out in a grid about as wide as it is high, not in one column; and
// a drawing larger than a drawing may take says so, and why.
void tst_FbdInspect::renderManyInAGrid()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("blocks.png"));
    // A folder of modules at scale 1. The picture is kept, as the second run writes to the same
    // name.
    Run run = inspect({QStringLiteral("--render"), png, QStringLiteral("--scale"), QStringLiteral("1"),
                       QStringLiteral(FIXTURE_GRID_DIR)});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QImage image(png);
    QVERIFY2(!image.isNull(), qPrintable(run.err));
    // Neither side may be twice the other: a drawing 1000 pixels wide passes with a height from
    // 501 to 1999, while a single column of many blocks would be far higher.
    QVERIFY2(image.height() < 2 * image.width() && image.width() < 2 * image.height(),
             qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    // With the large blocks beside them, at the largest scale: more than a drawing may take.
    run = inspect({QStringLiteral("--render"), png, QStringLiteral("--scale"), QStringLiteral("16"),
                   QStringLiteral(FIXTURE_BIG_WIDE), QStringLiteral(FIXTURE_BIG_PORTS),
                   QStringLiteral(FIXTURE_GRID_DIR)});
    QVERIFY(run.finished);
    // Here the drawing is refused altogether, which fails the run, unlike a shortened block in
    // renderTooLarge().
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("fbd-inspect: cannot draw ") + png + QStringLiteral(": the drawing would be ")),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("a smaller --scale, or fewer modules, draws it\n"))
                 || run.err.contains(QLatin1String("a smaller --scale, or fewer modules, draws it\r\n")),
             qPrintable(run.err));
    QCOMPARE(QImage(png).size(), image.size()); // the earlier drawing kept
}

// Runs --create twice: once for the line in the text report, once for the fields in JSON. The time
// per block depends on the machine, so it need only be above zero.
void tst_FbdInspect::create()
{
    const Run run = inspect({QStringLiteral("--create"), QStringLiteral("250"), modulePath()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.text().contains(QLatin1String("created       250 blocks")), run.out.constData());
    const QJsonObject create = inspect({QStringLiteral("--json"), QStringLiteral("--create"),
                                        QStringLiteral("3"), modulePath()})
                                   .onlyModule().value(QLatin1String("create")).toObject();
    QCOMPARE(create.value(QLatin1String("count")).toInt(), 3);
    QVERIFY(create.value(QLatin1String("microsecondsPerBlock")).toDouble() > 0);
}

// Command lines that have to be turned down before any module is reported. usageErrors() checks
// how they are refused; the exact wording is the matter of usageErrorSaid().
void tst_FbdInspect::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no path") << QStringList();
    // What "$PLUGIN_DIR" gives where the variable is unset: not the working folder.
    QTest::newRow("empty path") << QStringList{QString()};
    QTest::newRow("empty path beside another") << QStringList{modulePath(), QString()};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate"), modulePath()};
    QTest::newRow("scale 0") << QStringList{QStringLiteral("--scale"), QStringLiteral("0"),
                                            modulePath()};
    QTest::newRow("create none") << QStringList{QStringLiteral("--create"), QStringLiteral("x"),
                                                modulePath()};
    // An option that could have no effect is refused, not ignored: nothing is drawn here that
    // could be scaled.
    QTest::newRow("scale without render") << QStringList{QStringLiteral("--scale"),
                                                         QStringLiteral("3"), modulePath()};
    QTest::newRow("timeout 0") << QStringList{QStringLiteral("--timeout"), QStringLiteral("0"),
                                              modulePath()};
    QTest::newRow("locale with a path") << QStringList{QStringLiteral("--locale"),
                                                       QStringLiteral("../../etc/x"), modulePath()};
    QTest::newRow("missing translation")
        << QStringList{QStringLiteral("--translation"), QStringLiteral("/no/such.qm"),
                       modulePath()};
    // "5.9" is no error: it is 5.9.0 (tst_checks).
    for (const char *version : {"5", "5.", "5.9.", "5.9.2.1", "five", "5.x.2", "5.256.0", "5.256", "-5.9.2", ""})
        QTest::newRow(qPrintable(QStringLiteral("editor Qt \"%1\"").arg(QLatin1String(version))))
            << QStringList{QStringLiteral("--editor-qt"), QLatin1String(version), modulePath()};
    // The switch takes "on" or "off"; "yes" is not read as a third spelling of "on".
    QTest::newRow("editor debug neither on nor off")
        << QStringList{QStringLiteral("--editor-qt"), QStringLiteral("5.9.2"),
                       QStringLiteral("--editor-debug"), QStringLiteral("yes"), modulePath()};
    QTest::newRow("editor debug without editor Qt")
        << QStringList{QStringLiteral("--editor-debug"), QStringLiteral("off"), modulePath()};
    // From 1M to 1T, in bytes or with K, M, G or T.
    for (const char *size : {"0", "1048575", "1023K", "1025G", "2T", "1X", "1.5G", "-1M", "M", "1MB", ""})
        QTest::newRow(qPrintable(QStringLiteral("tmp size \"%1\"").arg(QLatin1String(size))))
            << QStringList{QStringLiteral("--tmp-size"), QLatin1String(size), modulePath()};
    // Each of these options alone is valid, as is the size; the combination is what is refused.
    for (const char *without : {"--no-sandbox", "--in-process"})
        QTest::newRow(qPrintable(QStringLiteral("tmp size with %1").arg(QLatin1String(without))))
            << QStringList{QLatin1String(without), QStringLiteral("--tmp-size"), QStringLiteral("1G"),
                           modulePath()};
    // The option takes the name of a variable and not an assignment, so the equals sign in the
    // value is an error.
    QTest::newRow("pass-env with a value") << QStringList{QStringLiteral("--pass-env"),
                                                          QStringLiteral("HOME=/"), modulePath()};
    QTest::newRow("pass-env without a name") << QStringList{QStringLiteral("--pass-env="), modulePath()};
}

// Status 2 sets a mistake on the command line apart from a rejected module, which gives 1.
// Standard output stays empty, so a script reading the report never receives half of one.
void tst_FbdInspect::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Run run = inspect(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains(QLatin1String("fbd-inspect: ")));
    QVERIFY(run.out.isEmpty());
}

// Each row holds the message between the "fbd-inspect: " in front and the hint about --help
// behind, both of which usageErrorSaid() adds.
void tst_FbdInspect::usageErrorSaid_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const QString module = modulePath();
    // The folder was meant as the PATH, but it follows --timeout and is taken as its value. The
    // message therefore quotes what was given.
    QTest::newRow("timeout given a path")
        << QStringList{QStringLiteral("--timeout"), QStringLiteral("plugins/")}
        << "--timeout takes a whole number of seconds from 1 to 86400: \"plugins/\" is not a whole number";
    // One above the bound, so that a comparison off by one shows.
    QTest::newRow("timeout above") << QStringList{QStringLiteral("--timeout"), QStringLiteral("86401"), module}
                                   << "--timeout takes a whole number of seconds from 1 to 86400: 86401 is above the upper bound, 86400";
    // An int ends at 2147483647. A number that does not fit must still be called too large, and
    // not "not a whole number".
    QTest::newRow("jobs above, past what an int holds")
        << QStringList{QStringLiteral("--jobs"), QStringLiteral("99999999999"), module}
        << "--jobs takes a whole number from 1 to 1024: 99999999999 is above the upper bound, 1024";
    // The counterpart below zero: the number has to be reported as too small although it does not
    // fit in an int.
    QTest::newRow("timeout below, past what an int holds")
        << QStringList{QStringLiteral("--timeout"), QStringLiteral("-99999999999"), module}
        << "--timeout takes a whole number of seconds from 1 to 86400: -99999999999 is below the lower bound, 1";
    // The size is quoted as it was typed, "2T", and not converted to bytes first.
    QTest::newRow("memory limit above")
        << QStringList{QStringLiteral("--memory-limit"), QStringLiteral("2T"), module}
        << "--memory-limit takes a size from 64M to 1T, such as 512M or 4G, or bytes: \"2T\" is above the upper bound, 1T";
    QTest::newRow("memory limit below")
        << QStringList{QStringLiteral("--memory-limit"), QStringLiteral("1M"), module}
        << "--memory-limit takes a size from 64M to 1T, such as 512M or 4G, or bytes: \"1M\" is below the lower bound, 64M";
    for (const char *file : {"--junit", "--render"})
        QTest::newRow(qPrintable(QStringLiteral("%1 with no name").arg(QLatin1String(file))))
            << QStringList{QLatin1String(file), QString(), module}
            << QLatin1String(file) + QStringLiteral(" takes a file name: an empty one names no file");
    // Each entry is an option with its value, if it takes one. The option's name comes first, and
    // both the row's name and the expected message are made from first().
    const QStringList inProcessAlone[] = {
        {QStringLiteral("--no-sandbox")}, {QStringLiteral("--timeout"), QStringLiteral("5")},
        {QStringLiteral("--jobs"), QStringLiteral("2")}, {QStringLiteral("--memory-limit"), QStringLiteral("1G")},
        {QStringLiteral("--pass-env"), QStringLiteral("HOME")}};
    for (const QStringList &option : inProcessAlone)
        QTest::newRow(qPrintable(option.first() + QStringLiteral(" with --in-process")))
            << (QStringList{QStringLiteral("--in-process")} + option + QStringList{module})
            << option.first() + QStringLiteral(" does nothing with --in-process, which loads the modules in this process");
    // Options that the tool hands to its own processes. A user who gives one is told so and does
    // not get the message for an unknown option.
    for (const char *own : {"--worker", "--subreaper", "--seccomp"})
        QTest::newRow(qPrintable(QStringLiteral("%1 on a command line").arg(QLatin1String(own))))
            << QStringList{QLatin1String(own), module}
            << QLatin1String(own) + QStringLiteral(" is fbd-inspect's own, between a run and its workers: no option of a command line");
    QTest::newRow("empty path") << QStringList{module, QString()}
                                << QStringLiteral("an empty PATH names no module or folder");
}

// A usage error names the option, what it was given and its bounds, or why it cannot be.
void tst_FbdInspect::usageErrorSaid()
{
    // The whole of standard error is compared, not searched, so an additional line from the tool
    // or from Qt fails the test.
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const Run run = inspect(arguments);
    QCOMPARE(run.exitCode, 2);
    // Standard error is text: "\r\n" on Windows.
    QCOMPARE(QString(run.err).replace(QLatin1String("\r\n"), QLatin1String("\n")),
             QStringLiteral("fbd-inspect: ") + said + QStringLiteral("\nTry 'fbd-inspect --help'.\n"));
    QVERIFY(run.out.isEmpty());
}

// Closed at start, standard output is the null device: the run's own descriptors never
// take its number, and the run is what it would be.
void tst_FbdInspect::standardOutputClosed()
{
#ifndef Q_OS_UNIX
    QSKIP("closing a descriptor for a child is the shell's");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString junit = dir.filePath(QStringLiteral("report.xml"));
    QProcess process;
    // The shell takes the first argument after the script as $0 and the rest as "$@". Here $0 is
    // the tool, which exec puts in the shell's place, so the status is the tool's own. ">&-" and
    // "<&-" close standard output and standard input before it starts.
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" >&- <&-"),
                                              QStringLiteral(FBD_INSPECT_PATH), QStringLiteral("--junit"), junit,
                                              modulePath()});
    const Run run = finishInspect(&process);
    QVERIFY(run.finished);
    QCOMPARE(besidesSandboxNotice(run.err), QString());
    QCOMPARE(run.exitCode, FBD_MODULE_DEBUG ? 1 : 0);
    // The report goes to a file opened during the run, at a time when the numbers 0 and 1 were
    // free to be given out.
    QVERIFY(readFile(junit).contains("<testsuites"));
#endif
}

// Texts chosen to be changed on the way: "%1" and "%2" would be filled in if the report passed
// them through QString::arg(), and an escape sequence would colour the terminal. The text report
// writes the escape byte as the four characters \x1b; JSON, once parsed, gives back the byte
// itself.
void tst_FbdInspect::moduleTextShownAsItIs()
{
    // A port named "%1" and a display name with escape sequences in it.
    const QString odd = fixturePath(QStringLiteral("odd_text"));
    const Run text = inspect({odd});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.text().contains(QLatin1String("  inputs        %1   0 PortReal\n")),
             text.out.constData());
    QVERIFY2(text.text().contains(QLatin1String("  display name  Odd \\x1b[31mred\\x1b[0m %2 name\n")),
             text.out.constData());
    // Searched in the raw bytes of the whole report, not just in the line of the display name.
    QVERIFY(!text.out.contains('\x1b'));

    const QJsonObject block = inspect({QStringLiteral("--json"), odd}).onlyModule()
                                  .value(QLatin1String("block")).toObject();
    QCOMPARE(block.value(QLatin1String("showName")).toString(),
             QStringLiteral("Odd \x1b[31mred\x1b[0m %2 name"));
    QCOMPARE(block.value(QLatin1String("inputs")).toArray().at(0).toObject()
                 .value(QLatin1String("name")).toString(), QStringLiteral("%1"));
}

// Both ways of loading are tried, as the module's texts have to be copied in time whether it is
// loaded in a worker or in the run's own process.
void tst_FbdInspect::literalsOutliveTheModule_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::newRow("worker") << QStringList();
    QTest::newRow("in process") << QStringList{QStringLiteral("--in-process")};
}

// The fixture's texts are QStringLiterals: data inside the module, gone once it is
// unloaded, long before the report is written.
void tst_FbdInspect::literalsOutliveTheModule()
{
    QFETCH(QStringList, mode);
    const Run run = inspect(mode << QStringLiteral("--json") << fixturePath(QStringLiteral("sound")));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject block = run.onlyModule().value(QLatin1String("block")).toObject();
    QCOMPARE(block.value(QLatin1String("typeName")).toString(), QStringLiteral("fx_sound"));
    // Reading freed module data could crash as well as give wrong text, which is why run.finished
    // and the status are checked before the values.
    QCOMPARE(block.value(QLatin1String("_ShowName")).toString(), QStringLiteral("Fixture fx_sound"));
    QCOMPARE(block.value(QLatin1String("outputs")).toArray().at(0).toObject()
                 .value(QLatin1String("name")).toString(), QStringLiteral("O1"));
}

// What a CI log shows of a good run is the report and nothing else.
void tst_FbdInspect::quiet()
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without this variable Qt's QStandardPaths may print a warning about the runtime folder. CI
    // machines often lack it, so the test takes it away to have that case everywhere.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process.setProcessEnvironment(environment);
    startInspect(&process, {modulePath()});
    const Run run = finishInspect(&process);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(besidesSandboxNotice(run.err), QString());
}

// A desktop session names its platform (QT_QPA_PLATFORM=wayland, or xcb); a worker has no
// display, and takes a platform without one.
void tst_FbdInspect::desktopPlatformNamed_data()
{
    // Three values of the variable with four ways to run, twelve rows in all. "wayland;xcb" is a
    // list, which Qt tries in order.
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("options");
    for (const char *platform : {"xcb", "wayland", "wayland;xcb"}) {
        QTest::addRow("%s", platform) << QString::fromLatin1(platform) << QStringList();
        QTest::addRow("%s, --no-sandbox", platform) << QString::fromLatin1(platform)
                                                    << QStringList{QStringLiteral("--no-sandbox")};
        // The run itself on QtGui's application: loading the modules, or drawing them.
        QTest::addRow("%s, --in-process", platform) << QString::fromLatin1(platform)
                                                    << QStringList{QStringLiteral("--in-process")};
        QTest::addRow("%s, --render", platform) << QString::fromLatin1(platform)
                                                << QStringList{QStringLiteral("--render")};
    }
}

void tst_FbdInspect::desktopPlatformNamed()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, options);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Replaces the "offscreen" that the suite itself runs with, for this child process alone.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    process.setProcessEnvironment(environment);
    QTemporaryDir drawn;
    // The row ends in a bare --render because the file's folder exists only during the test. Its
    // name has to be added before the module's path is, or the path would be taken as the
    // drawing's name.
    if (options.endsWith(QStringLiteral("--render")))
        options << drawn.filePath(QStringLiteral("blocks.png"));
    startInspect(&process, options << modulePath());
    const Run run = finishInspect(&process);
    QCOMPARE(run.text().split(QLatin1Char('\n')).value(0), modulePath() + QStringLiteral(": accepted"));
    QCOMPARE(run.exitCode, 0);
    if (options.contains(QStringLiteral("--render")))
        QVERIFY(QFileInfo(drawn.filePath(QStringLiteral("blocks.png"))).size() > 0);
}

// The text report's last line counts the run, each count singular at 1 and plural
// otherwise; skipped files only when there are any.
void tst_FbdInspect::summaryLine_data()
{
    // Each row has two expected lines, as a debug build adds a warning for each module that gives
    // a block.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("lastInDebug"); // every module that gives a block is a debug build
    QVERIFY(m_dir.isValid());
    // A folder of its own inside m_dir, so that the files badInput_data() puts there do not enter
    // the counts.
    const QString folder = m_dir.filePath(QStringLiteral("summary"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(modulePath(), folder + QLatin1Char('/') + QFileInfo(modulePath()).fileName()));
    QVERIFY(writeFile(folder + QStringLiteral("/readme.txt"), "not a module\n"));
    QTest::newRow("one module") << QStringList{modulePath()}
                                << QStringLiteral("1 module: 1 accepted, 0 rejected; 0 warnings")
                                << QStringLiteral("1 module: 1 accepted, 0 rejected; 1 warning");
    QTest::newRow("one rejected") << QStringList{fixturePath(QStringLiteral("crash"))}
                                  << QStringLiteral("1 module: 0 accepted, 1 rejected; 0 warnings")
                                  << QStringLiteral("1 module: 0 accepted, 1 rejected; 0 warnings");
    // port_naming and debug warn once each; crash gives no block to check.
    QTest::newRow("accepted, rejected, warned")
        << QStringList{modulePath(), fixturePath(QStringLiteral("port_naming")),
                       fixturePath(QStringLiteral("debug")), fixturePath(QStringLiteral("crash"))}
        << QStringLiteral("4 modules: 3 accepted, 1 rejected; 2 warnings")
        << QStringLiteral("4 modules: 3 accepted, 1 rejected; 4 warnings");
    QTest::newRow("a file skipped") << QStringList{folder}
        << QStringLiteral("1 module: 1 accepted, 0 rejected; 0 warnings; 1 file skipped")
        << QStringLiteral("1 module: 1 accepted, 0 rejected; 1 warning; 1 file skipped");
}

void tst_FbdInspect::summaryLine()
{
    QFETCH(QStringList, files);
    QFETCH(QString, last);
    QFETCH(QString, lastInDebug);
    // For the row of four modules, 2 warnings become 4: the built module gains one, port_naming
    // has its own and gains one, "debug" has its one either way, and "crash" has none.
    if (FBD_MODULE_DEBUG)
        last = lastInDebug;
    const Run run = inspect(files);
    QVERIFY(run.finished);
    // The report ends with a newline, so splitting leaves an empty last element. Taking it off
    // makes last() the summary line.
    QStringList lines = run.text().split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString()); // ends with a newline
    QCOMPARE(lines.last(), last);
    // Said once, at the end, and never in JSON.
    QCOMPARE(run.text().count(QLatin1String(" accepted, ")), 1);
    QVERIFY(!inspect(QStringList{QStringLiteral("--json")} + files).text().contains(last));
}

// The JSON report's "run" says which tool wrote it.
void tst_FbdInspect::jsonRun()
{
    // One accepted and one rejected module, so that the two counts cannot be left at zero
    // unnoticed.
    const Run run = inspect({QStringLiteral("--json"), modulePath(), fixturePath(QStringLiteral("crash"))});
    const QJsonObject object = QJsonDocument::fromJson(run.out).object().value(QLatin1String("run")).toObject();
    QCOMPARE(object.value(QLatin1String("version")).toString(), QStringLiteral(FBD_VERSION));
    QCOMPARE(object.value(QLatin1String("accepted")).toInt(-1), 1);
    QCOMPARE(object.value(QLatin1String("rejected")).toInt(-1), 1);
    // The count is expected even when it is zero: with the default of -1, a missing key fails.
    QCOMPARE(object.value(QLatin1String("skipped")).toInt(-1), 0);
    // The field must be there in either form, a plain yes or no or an object; which one depends on
    // the machine, so the test does not choose.
    QVERIFY(object.value(QLatin1String("sandbox")).isBool() || object.value(QLatin1String("sandbox")).isObject());
}

// --help breaks an option's description where Qt's wrapping must (the next word would not
// fit) or at a sentence's end, never early within a sentence.
void tst_FbdInspect::helpBreaksBetweenSentences()
{
    const Run run = inspect({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    // Qt writes the help in text mode: "\r\n" on Windows.
    const QStringList lines = run.text().remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    const int lineLength = 79; // Qt's width for --help
    int continued = 0;
    // Looks at each line together with the one after it and stops one short of the end, so that
    // lines.at(i + 1) exists.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const QString &next = lines.at(i + 1);
        // A continuation: the option column is blank, the description goes on.
        if (!line.startsWith(QLatin1String("  ")) || !next.startsWith(QLatin1String("                           ")))
            continue;
        ++continued;
        const bool sentenceEnds = line.endsWith(QLatin1Char('.'));
        // The length of the first word of the next line, the one that Qt had to place.
        const int nextWord = next.trimmed().section(QLatin1Char(' '), 0, 0).size();
        // One space and the word must go past the width. After a line of 70 characters a word of 8
        // makes 79 and would have fitted, so the break is wrong; a word of 9 makes 80 and the
        // break is right.
        QVERIFY2(sentenceEnds || line.size() + 1 + nextWord > lineLength,
                 qPrintable(line + QLatin1Char('\n') + next));
    }
    // Keeps the test from passing emptily if the help's indentation changes and no line is
    // recognised as a continuation.
    QVERIFY(continued > 0); // the help has descriptions that wrap at all
}

void tst_FbdInspect::outputCannotBeWritten_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("standardOutput"); // a file, or empty for a pipe
    QTest::addColumn<QString>("said");
    // A Linux device that refuses each write for lack of space. It stands in the rows both as
    // standard output and as a named file.
    const QString full = QStringLiteral("/dev/full");
    const QString noSpace = QStringLiteral(": No space left on device");
    QTest::newRow("text, standard output full") << QStringList() << full
                                                << "cannot write standard output" + noSpace;
    QTest::newRow("JSON, standard output full") << QStringList{QStringLiteral("--json")} << full
                                                << "cannot write standard output" + noSpace;
    QTest::newRow("JUnit file full") << QStringList{QStringLiteral("--junit"), full} << QString()
                                     << "cannot write /dev/full" + noSpace;
    QTest::newRow("drawing full") << QStringList{QStringLiteral("--render"), full} << QString()
                                  << "cannot write /dev/full" + noSpace;
    // The reason differs from the other rows: the file cannot be created, whereas /dev/full opens
    // and fails on writing.
    QTest::newRow("JUnit file in no folder")
        << QStringList{QStringLiteral("--junit"), QStringLiteral("/nonexistent/report.xml")}
        << QString() << QStringLiteral("cannot write /nonexistent/report.xml: No such file or directory");
}

// An output that cannot be written is said, with why, and fails the run; a device is
// written where it is, never replaced by a file.
void tst_FbdInspect::outputCannotBeWritten()
{
#ifndef Q_OS_LINUX
    QSKIP("/dev/full is Linux's");
#else
    QFETCH(QStringList, options);
    QFETCH(QString, standardOutput);
    QFETCH(QString, said);
    QProcess process;
    // Has to be set before the process starts. A row without a file leaves standard output on the
    // pipe.
    if (!standardOutput.isEmpty())
        process.setStandardOutputFile(standardOutput);
    startInspect(&process, options << modulePath());
    const Run run = finishInspect(&process);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    // trimmed() takes off the line's end; apart from the sandbox notice this message must be the
    // whole of standard error.
    QCOMPARE(besidesSandboxNotice(run.err).trimmed(), QStringLiteral("fbd-inspect: ") + said);
    // The word "struct" is needed, as the function stat() hides the type of the same name. The
    // device is looked at after the run, when a tool that renames a finished file into place would
    // have left a regular file there.
    struct stat status{};
    QVERIFY(stat("/dev/full", &status) == 0 && S_ISCHR(status.st_mode));
#endif
}

void tst_FbdInspect::unreachable_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("named");   // below the fixture's folder
    QTest::addColumn<QString>("line");    // below it too
    // The same line is expected whether the folder is named itself or met while listing the one
    // above it.
    const QString listed = QStringLiteral("plugins/vendor: rejected: cannot list the folder: Permission denied");
    // The empty string stands for an option not given, so the two loops make four rows, from no
    // option to both.
    for (const char *strict : {"", "--strict"}) {
        for (const char *recursive : {"", "--recursive"}) {
            QStringList options;
            for (const char *option : {strict, recursive}) {
                // An empty string is not passed on: the tool would take it as an empty PATH and
                // refuse the command line.
                if (*option)
                    options << QLatin1String(option);
            }
            QTest::newRow(qPrintable(QStringLiteral("a subfolder, ") + options.join(QLatin1Char(' '))))
                << options << QStringLiteral("plugins") << listed;
        }
    }
    QTest::newRow("the folder named") << QStringList() << QStringLiteral("plugins/vendor") << listed;
    // A file is reported with other words than a folder. Reaching it needs the right to pass
    // through "vendor", which is taken away.
    QTest::newRow("a file in it") << QStringList() << QStringLiteral("plugins/vendor/libv.so")
                                  << QStringLiteral("plugins/vendor/libv.so: rejected: cannot reach it: Permission denied");
}

// A folder that cannot be listed and a file that cannot be reached are said, with the
// system's reason, and fail the run, searched or not, strict or not: a crashing module
// in them would never be seen.  As an ordinary user, whom permissions hold back.
void tst_FbdInspect::unreachable()
{
#ifndef Q_OS_UNIX
    QSKIP("permissions that hold a user back are Unix's here");
#else
    QFETCH(QStringList, options);
    QFETCH(QString, named);
    QFETCH(QString, line);
    // Root passes all permission checks, so as root the test starts the tool under another user
    // with setpriv. Any other user runs it directly.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (geteuid() == 0 && setpriv.isEmpty())
        QSKIP("no setpriv to run as an ordinary user");
    // The other user must be able to run the tool itself; a reason why not comes back as text, and
    // an empty one means that it can.
    const QString shut = geteuid() == 0 ? whyOthersCannotRunInspect() : QString();
    if (!shut.isEmpty())
        QSKIP(qPrintable(shut));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QTemporaryDir makes its folder for the owner alone. The tool may run as a user who is
    // neither the owner nor in the group, so the rights for others are what count.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString vendor = dir.filePath(QStringLiteral("plugins/vendor"));
    QVERIFY(QDir().mkpath(vendor));
    QVERIFY(!copyInto(dir.filePath(QStringLiteral("plugins")), modulePath(), QStringLiteral("libok.so")).isEmpty());
    QVERIFY(!copyInto(vendor, modulePath(), QStringLiteral("libv.so")).isEmpty());
    for (const QString &folder : {dir.path(), dir.filePath(QStringLiteral("plugins"))})
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("plugins/libok.so")),
                                  QFileDevice::ReadOwner | QFileDevice::ReadOther));
    // Last of the preparations, since nothing can be put into the folder afterwards. An empty set
    // takes away reading, writing and passing through, from the owner too.
    QVERIFY(QFile::setPermissions(vendor, QFileDevice::Permissions()));
    QProcess process;
    const QStringList arguments = QStringList(options) << dir.filePath(named);
    if (geteuid() == 0)
        process.start(setpriv, QStringList{QStringLiteral("--reuid"), QStringLiteral("65534"),
                                           QStringLiteral("--regid"), QStringLiteral("65534"),
                                           QStringLiteral("--clear-groups"), QStringLiteral(FBD_INSPECT_PATH)}
                                   + arguments);
    else
        startInspect(&process, arguments);
    const Run run = finishInspect(&process);
    // Given back before anything is checked: a failing check returns at once, and an ordinary
    // user's QTemporaryDir could not empty a folder that is still shut.
    QVERIFY(QFile::setPermissions(vendor, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(run.finished);
    // Compared with whole lines of the report, so nothing may follow the system's reason.
    QVERIFY2(run.text().split(QLatin1Char('\n')).contains(dir.path() + QLatin1Char('/') + line),
             run.out.constData());
    QCOMPARE(run.exitCode, 1);
    // The module beside the shut folder must still be looked at: the failure of one entry does not
    // end the listing.
    if (named == QLatin1String("plugins"))
        QVERIFY2(run.text().contains(dir.filePath(QStringLiteral("plugins/libok.so: accepted"))), run.out.constData());
#endif
}

#ifdef Q_OS_LINUX
// The prefix that gives a command a mount namespace of its own, or an empty list where
// none can be had.
static QStringList mountNamespacePrefix()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        return QStringList();
    const QStringList plain{unshare, QStringLiteral("--mount")};
    // The plain form needs root's rights. The second one also makes a user namespace in which the
    // caller counts as root, which some systems allow an ordinary user. The first that works is
    // returned.
    for (const QStringList &prefix : {plain, QStringList(plain) << QStringLiteral("--map-root-user")}) {
        QProcess probe;
        // Tries a real mount, as unshare may succeed where mounting is still refused. It happens
        // in the probe's own namespace and is gone when the probe ends.
        probe.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                                QStringLiteral("mount -t tmpfs -o size=64k tmpfs /mnt")});
        // False as well when the program could not be started or takes longer than ten seconds;
        // the next form is then tried.
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit
            && probe.exitCode() == 0)
            return prefix;
    }
    return QStringList();
}
#endif

void tst_FbdInspect::outputKeptOnFullDisk_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("JUnit") << QStringLiteral("--junit");
    QTest::newRow("drawing") << QStringLiteral("--render");
}

// A small file on a full disk fits in Qt's buffer, and fails only at the last flush: the
// earlier file is kept as it was, and the run says why and fails.
void tst_FbdInspect::outputKeptOnFullDisk()
{
#ifndef Q_OS_LINUX
    QSKIP("a tmpfs in a mount namespace is Linux's");
#else
    QFETCH(QString, option);
    const QStringList prefix = mountNamespacePrefix();
    if (prefix.isEmpty())
        QSKIP("no mount namespace of our own here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A tmpfs of 64 KB over the folder, filled but for the earlier file.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 99\n"
        "printf earlier > \"$1/out\"\n"
        "dd if=/dev/zero of=\"$1/fill\" bs=1k 2>/dev/null\n"
        "\"$2\" \"$3\" \"$1/out\" \"$4\" >/dev/null; status=$?\n"
        "printf 'status %s, left: ' $status; cat \"$1/out\"; ls \"$1\" | tr '\\n' ' ' >&2\n");
    QProcess process;
    // After the script come $0, which is "sh", then $1 the folder, $2 the tool, $3 the option and
    // $4 the module. The mount is visible inside the namespace alone, so the script itself has to
    // print what is left in the folder.
    process.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                            script, QStringLiteral("sh"), dir.path(),
                                                            QStringLiteral(FBD_INSPECT_PATH), option, modulePath()});
    const Run run = finishInspect(&process);
    QVERIFY(run.finished);
    // The tool's own report goes to /dev/null, so this text is the script's: the tool's status,
    // then the content of the earlier file, "earlier", unchanged.
    QCOMPARE(run.text(), QStringLiteral("status 1, left: earlier"));
    // The tool's message comes first on standard error; the script's listing of the folder
    // follows, with spaces in place of newlines.
    QVERIFY2(run.err.contains(QStringLiteral("fbd-inspect: cannot write ") + dir.path()
                              + QStringLiteral("/out: No space left on device\n")), qPrintable(run.err));
    // No cut file is left beside it.
    QVERIFY2(run.err.endsWith(QStringLiteral("fill out ")), qPrintable(run.err));
#endif
}

// A FIFO whose reader left is a broken pipe, said so, not an unknown error.
void tst_FbdInspect::junitReaderLeft()
{
#ifndef Q_OS_LINUX
    QSKIP("FIFOs and dd are Unix's");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("report.xml"));
    // Readable and writable by the owner, as the reader and the tool both run as this user.
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // A report larger than the pipe holds, so that the writer is still writing when the
    // reader, which takes one byte, has left.
    const QString folder = dir.filePath(QStringLiteral("modules"));
    QVERIFY(QDir().mkpath(folder));
    // Links to one module, so the folder takes little space. A Linux pipe holds 65536 bytes by
    // default, so 400 entries fill it once each adds about 164 bytes to the report.
    for (int i = 0; i < 400; ++i)
        QVERIFY(QFile::link(modulePath(), folder + QStringLiteral("/lib%1.so").arg(i)));
    QProcess reader;
    // Opening a FIFO waits for the other end, so it does not matter whether dd or the tool gets
    // there first. After its one byte dd exits and closes the reading end.
    reader.start(QStringLiteral("dd"), {QStringLiteral("if=") + fifo, QStringLiteral("of=/dev/null"),
                                        QStringLiteral("bs=1"), QStringLiteral("count=1")});
    const Run run = inspect({QStringLiteral("--junit"), fifo, folder});
    // Collects dd before the checks, so that no failing check leaves it running.
    QVERIFY(reader.waitForFinished(10000));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("fbd-inspect: cannot write ") + fifo
                              + QStringLiteral(": Broken pipe\n")), qPrintable(run.err));
#endif
}

void tst_FbdInspect::junitSuitesAsGiven_data()
{
    // The path is given relative to the test's folder, and the suite is what the report should
    // call the entry found there.
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("suite");
    QTest::newRow("a file") << QStringLiteral("plugins/libx.so") << QStringLiteral("plugins/libx.so");
    QTest::newRow("a folder") << QStringLiteral("plugins") << QStringLiteral("plugins/libx.so");
    // The slash the user typed is not doubled when the file's name is added.
    QTest::newRow("a folder with a slash") << QStringLiteral("plugins/") << QStringLiteral("plugins/libx.so");
    // The one entry of the working folder is "plugins", which is reported itself because the run
    // is not recursive.
    QTest::newRow("the working folder") << QStringLiteral(".") << QStringLiteral("./plugins");
}

// A JUnit suite is named by the path as the user gave it, as CI shows it; the text and
// JSON reports show it made absolute.
void tst_FbdInspect::junitSuitesAsGiven()
{
    QFETCH(QString, named);
    QFETCH(QString, suite);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("plugins")));
    QVERIFY(!copyInto(dir.filePath(QStringLiteral("plugins")), modulePath(), QStringLiteral("libx.so")).isEmpty());
    QProcess process;
    // The relative names are resolved here, those of the modules as well as report.xml.
    process.setWorkingDirectory(dir.path());
    startInspect(&process, {QStringLiteral("--junit"), QStringLiteral("report.xml"), named});
    const Run run = finishInspect(&process);
    QVERIFY(run.finished);
    QXmlStreamReader xml(readFile(dir.filePath(QStringLiteral("report.xml"))));
    QStringList suites;
    while (!xml.atEnd()) {
        // The name is compared whole, so the enclosing "testsuites" element is not taken for a
        // suite.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("testsuite"))
            suites << xml.attributes().value(QLatin1String("name")).toString();
    }
    // atEnd() is also true after an error, so the loop ends quietly on a damaged report; this
    // check tells the two apart.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(suites.value(0), suite);
    // absoluteFilePath() puts the folder in front and does not clean the path, so for "." the text
    // report is expected to show "/./plugins".
    QVERIFY2(run.text().startsWith(QDir(dir.path()).absoluteFilePath(named == QLatin1String(".")
                                                                          ? QStringLiteral("./plugins")
                                                                          : QStringLiteral("plugins"))),
             run.out.constData());
}

// The test needs no GUI application of its own: it starts the tool as a process, and QImage reads
// and compares pictures without one.
QTEST_GUILESS_MAIN(tst_FbdInspect)
#include "tst_fbdinspect.moc"
