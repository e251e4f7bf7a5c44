// fbd-inspect run as a user runs it, on the built module and on everything that is not one.

#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qjsonarray.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>
#include <QtCore/qlibraryinfo.h>
#include <QtCore/qprocess.h>
#include <QtCore/qtemporarydir.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

#ifdef Q_OS_UNIX
#  include <sys/socket.h>
#  include <sys/un.h>
#  include <unistd.h>
#endif

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run inspect(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(FBD_INSPECT_PATH), arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString modulePath()
{
    return QFileInfo(QStringLiteral(FBD_MODULE_PATH)).absoluteFilePath();
}

QJsonObject onlyModule(const Run &run)
{
    const QJsonArray modules = QJsonDocument::fromJson(run.out.toUtf8())
                                   .object().value(QLatin1String("modules")).toArray();
    return modules.size() == 1 ? modules.first().toObject() : QJsonObject();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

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
    void translation_data();
    void translation();
    void render();
    void create();
    void usageErrors_data();
    void usageErrors();

private:
    QTemporaryDir m_dir;
    int m_socket = -1;
};

void tst_FbdInspect::cleanupTestCase()
{
#ifdef Q_OS_UNIX
    if (m_socket >= 0)
        close(m_socket);
#endif
}

void tst_FbdInspect::reportsModule()
{
    const Run run = inspect({modulePath()});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), modulePath() + QStringLiteral(": accepted"));
    for (const char *expected : {"IID           FBD Interface/1.0", "class name    cmplePlugin",
                                 "type          ltet", "display name  小于等于(D)",
                                 "_ShowName     小于等于(D)", "I1   0 PortReal",
                                 "I2   0 PortReal", "O1   2 PortBool",
                                 ":/icon/ltet.png (resolves), sizes 30x30"}) {
        QVERIFY2(run.out.contains(QString::fromUtf8(expected)), expected);
    }
    // Inputs are listed before outputs, in port order.
    QVERIFY(run.out.indexOf(QLatin1String("I1 ")) < run.out.indexOf(QLatin1String("I2 ")));
    QVERIFY(run.out.indexOf(QLatin1String("I2 ")) < run.out.indexOf(QLatin1String("O1 ")));
}

void tst_FbdInspect::json()
{
    const Run run = inspect({QStringLiteral("--json"), modulePath()});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject module = onlyModule(run);
    QCOMPARE(module.value(QLatin1String("path")).toString(), modulePath());
    QCOMPARE(module.value(QLatin1String("accepted")).toBool(), true);
    QVERIFY(!module.contains(QLatin1String("error")));

    const QJsonObject metadata = module.value(QLatin1String("metadata")).toObject();
    QCOMPARE(metadata.value(QLatin1String("IID")).toString(), QStringLiteral("FBD Interface/1.0"));
    QCOMPARE(metadata.value(QLatin1String("className")).toString(), QStringLiteral("cmplePlugin"));
    QCOMPARE(metadata.value(QLatin1String("debug")).toBool(), bool(FBD_MODULE_DEBUG));
    QCOMPARE(metadata.value(QLatin1String("qtVersion")).toString(),
             QStringLiteral("%1.%2.0").arg(QT_VERSION_MAJOR).arg(QT_VERSION_MINOR));

    const QJsonObject block = module.value(QLatin1String("block")).toObject();
    QCOMPARE(block.value(QLatin1String("typeName")).toString(), QStringLiteral("ltet"));
    QCOMPARE(block.value(QLatin1String("showName")).toString(), QString::fromUtf8("小于等于(D)"));
    QCOMPARE(block.value(QLatin1String("_ShowName")).toString(), QString::fromUtf8("小于等于(D)"));
    auto port = [](const char *name, int type) {
        return QJsonValue(QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                                      {QStringLiteral("dataType"), type}});
    };
    auto withoutNames = [](QJsonArray ports) {
        for (int i = 0; i < ports.size(); ++i) {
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
    QCOMPARE(block.value(QLatin1String("outputs")).toArray().at(0).toObject()
                 .value(QLatin1String("dataTypeName")).toString(), QStringLiteral("PortBool"));
    const QJsonObject icon = block.value(QLatin1String("icon")).toObject();
    QCOMPARE(icon.value(QLatin1String("path")).toString(), QStringLiteral(":/icon/ltet.png"));
    QCOMPARE(icon.value(QLatin1String("resolves")).toBool(), true);
    QCOMPARE(icon.value(QLatin1String("sizes")).toArray(), (QJsonArray{QJsonArray{30, 30}}));
}

void tst_FbdInspect::badInput_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QVERIFY(m_dir.isValid());
    const QString dir = m_dir.path();

    QTest::newRow("missing") << dir + "/missing.so" << "no such file or directory";

    const QString empty = dir + "/empty.so";
    QVERIFY(writeFile(empty, QByteArray()));
    QTest::newRow("empty") << empty << "empty file";

    const QString text = dir + "/notes.so";
    QVERIFY(writeFile(text, "A text file\nwith a library's name.\n"));
    QTest::newRow("text") << text << "a text file, not a library";

    QFile module(modulePath());
    QVERIFY(module.open(QIODevice::ReadOnly));
    const QString truncated = dir + "/libtruncated.so";
    QVERIFY(writeFile(truncated, module.read(module.size() / 3)));
    QTest::newRow("truncated") << truncated << "damaged or truncated";

    QTest::newRow("not a Qt plug-in") << QStringLiteral(FIXTURE_PLAINLIB) << "not a Qt plug-in";
    QTest::newRow("root is not a block") << QStringLiteral(FIXTURE_NOTABLOCK)
                                         << "of class NotABlock, is not a block";
    QTest::newRow("missing dependency") << QStringLiteral(FIXTURE_MISSINGDEP)
                                        << FIXTURE_DEPENDENCY_NAME;

    const QDir imageFormats(QLibraryInfo::location(QLibraryInfo::PluginsPath)
                            + QStringLiteral("/imageformats"));
    const QStringList ico = imageFormats.entryList({QStringLiteral("*qico*")}, QDir::Files);
    if (!ico.isEmpty()) {
        QTest::newRow("other interface")
            << imageFormats.filePath(ico.first())
            << "interface \"org.qt-project.Qt.QImageIOHandlerFactoryInterface\"";
    }

#ifdef Q_OS_UNIX
    // A socket cannot be opened as a file, not even by root.
    const QByteArray socketPath = QFile::encodeName(dir + "/libsocket.so");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    m_socket = socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(m_socket >= 0);
    QCOMPARE(bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QTest::newRow("socket") << QFile::decodeName(socketPath) << "cannot be read";

    // Permissions do not hold root back.
    if (geteuid() != 0) {
        const QString unreadable = dir + "/libunreadable.so";
        QVERIFY(QFile::copy(modulePath(), unreadable));
        QVERIFY(QFile::setPermissions(unreadable, QFileDevice::WriteOwner));
        QTest::newRow("unreadable") << unreadable << "cannot be read";
    }
#endif
}

void tst_FbdInspect::badInput()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    // The run goes on to the next path after a rejection.
    const Run run = inspect({path, modulePath()});
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    const QString expected = QFileInfo(path).absoluteFilePath() + QStringLiteral(": rejected: ");
    QVERIFY2(lines.value(0).startsWith(expected), qPrintable(lines.value(0)));
    QVERIFY2(lines.value(0).contains(reason), qPrintable(lines.value(0)));
    QCOMPARE(lines.value(1), modulePath() + QStringLiteral(": accepted"));

    const QJsonObject entry = onlyModule(inspect({QStringLiteral("--json"), path}));
    QCOMPARE(entry.value(QLatin1String("accepted")).toBool(true), false);
    QVERIFY(entry.value(QLatin1String("error")).toString().contains(reason));
}

void tst_FbdInspect::folder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QFileInfo(modulePath()).fileName());
    QVERIFY(QFile::copy(modulePath(), copy));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("readme.txt")), "not a module\n"));
    QVERIFY(QFile::copy(QStringLiteral(FIXTURE_NOTABLOCK),
                        dir.filePath(QFileInfo(QStringLiteral(FIXTURE_NOTABLOCK)).fileName())));

    const Run run = inspect({QStringLiteral("--json"), dir.path()});
    // One accepted module is enough for a folder.
    QCOMPARE(run.exitCode, 0);
    QHash<QString, QJsonObject> byName;
    for (const QJsonValue &value : QJsonDocument::fromJson(run.out.toUtf8()).object()
                                       .value(QLatin1String("modules")).toArray()) {
        const QJsonObject module = value.toObject();
        byName.insert(QFileInfo(module.value(QLatin1String("path")).toString()).fileName(), module);
    }
    QCOMPARE(byName.size(), 3);
    QCOMPARE(byName.value(QFileInfo(copy).fileName()).value(QLatin1String("accepted")).toBool(),
             true);
    QVERIFY(byName.value(QStringLiteral("readme.txt")).value(QLatin1String("error")).toString()
                .startsWith(QLatin1String("skipped")));
    QVERIFY(byName.value(QFileInfo(QStringLiteral(FIXTURE_NOTABLOCK)).fileName())
                .value(QLatin1String("error")).toString().contains(QLatin1String("not a block")));

    // A folder with no block module in it fails.
    QTemporaryDir emptyDir;
    QVERIFY(writeFile(emptyDir.filePath(QStringLiteral("readme.txt")), "nothing\n"));
    QCOMPARE(inspect({emptyDir.path()}).exitCode, 1);
    QTemporaryDir bareDir;
    const Run bare = inspect({bareDir.path()});
    QCOMPARE(bare.exitCode, 1);
    QVERIFY(bare.out.contains(QLatin1String("rejected: a folder without files")));
}

void tst_FbdInspect::translation_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("name");
    const QString english = QStringLiteral("Less or equal (D)");
    QTest::newRow("none") << QStringList() << QString::fromUtf8("小于等于(D)");
    QTest::newRow("--translation")
        << QStringList{QStringLiteral("--translation"),
                       QStringLiteral(FBD_TRANSLATIONS_DIR "/cmpleplugin_en.qm")}
        << english;
    QTest::newRow("--locale") << QStringList{QStringLiteral("--locale"), QStringLiteral("en")}
                              << english;
    QTest::newRow("--locale without a file")
        << QStringList{QStringLiteral("--locale"), QStringLiteral("xx")}
        << QString::fromUtf8("小于等于(D)");
}

void tst_FbdInspect::translation()
{
    QFETCH(QStringList, options);
    QFETCH(QString, name);
    const Run run = inspect(options << QStringLiteral("--json") << modulePath());
    QCOMPARE(run.exitCode, 0);
    const QJsonObject block = onlyModule(run).value(QLatin1String("block")).toObject();
    QCOMPARE(block.value(QLatin1String("showName")).toString(), name);
    QCOMPARE(block.value(QLatin1String("_ShowName")).toString(), name);
}

static int darkPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += qGray(image.pixel(x, y)) < 128;
    }
    return count;
}

// Where the icon's opaque pixels appear unchanged, drawn pixel for pixel.
static QPoint findIcon(const QImage &image, const QImage &icon)
{
    for (int y = 0; y + icon.height() <= image.height(); ++y) {
        for (int x = 0; x + icon.width() <= image.width(); ++x) {
            bool match = true;
            for (int iy = 0; match && iy < icon.height(); ++iy) {
                for (int ix = 0; match && ix < icon.width(); ++ix) {
                    const QRgb p = icon.pixel(ix, iy);
                    match = qAlpha(p) != 255 || image.pixel(x + ix, y + iy) == p;
                }
            }
            if (match)
                return QPoint(x, y);
        }
    }
    return QPoint(-1, -1);
}

void tst_FbdInspect::render()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString one = dir.filePath(QStringLiteral("one.png"));
    const QString two = dir.filePath(QStringLiteral("two.png"));
    QCOMPARE(inspect({QStringLiteral("--render"), one, QStringLiteral("--scale"),
                      QStringLiteral("1"), modulePath()}).exitCode, 0);
    QCOMPARE(inspect({QStringLiteral("--render"), two, modulePath()}).exitCode, 0);
    const QImage image = QImage(one).convertToFormat(QImage::Format_ARGB32);
    const QImage doubled(two);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 160 && image.height() >= 30);
    // Scale 2 is the default and doubles everything.
    QCOMPARE(doubled.size(), image.size() * 2);

    const QImage icon = QImage(QStringLiteral(FBD_ICON_PATH)).convertToFormat(QImage::Format_ARGB32);
    const QPoint at = findIcon(image, icon);
    QVERIFY2(at.x() >= 0, "the icon is not drawn pixel for pixel");

    // Title and type beside the icon; port labels below it, inputs left, outputs right.
    const QRect title(at.x() + 32, at.y(), image.width() - at.x() - 32, 30);
    QVERIFY(darkPixels(image, title) > 30);
    const int boxLeft = at.x() - 6;
    const int middle = image.width() / 2;
    const QRect inputs(boxLeft, at.y() + 36, middle - boxLeft, image.height() - at.y() - 36);
    const QRect outputs(middle, at.y() + 36, middle - boxLeft, inputs.height());
    QVERIFY(darkPixels(image, inputs) > 20);
    QVERIFY(darkPixels(image, outputs) > 10);
    QVERIFY(darkPixels(image, inputs) > darkPixels(image, outputs));

    // Nothing accepted, nothing drawn.
    QVERIFY(inspect({QStringLiteral("--render"), one, QStringLiteral(FIXTURE_PLAINLIB)}).exitCode
            == 1);
}

void tst_FbdInspect::create()
{
    const Run run = inspect({QStringLiteral("--create"), QStringLiteral("250"), modulePath()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QLatin1String("created       250 blocks")), qPrintable(run.out));
    const QJsonObject create = onlyModule(inspect({QStringLiteral("--json"),
                                                   QStringLiteral("--create"),
                                                   QStringLiteral("3"), modulePath()}))
                                   .value(QLatin1String("create")).toObject();
    QCOMPARE(create.value(QLatin1String("count")).toInt(), 3);
    QVERIFY(create.value(QLatin1String("microsecondsPerBlock")).toDouble() > 0);
}

void tst_FbdInspect::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no path") << QStringList();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate"), modulePath()};
    QTest::newRow("scale 0") << QStringList{QStringLiteral("--scale"), QStringLiteral("0"),
                                            modulePath()};
    QTest::newRow("create none") << QStringList{QStringLiteral("--create"), QStringLiteral("x"),
                                                modulePath()};
    QTest::newRow("missing translation")
        << QStringList{QStringLiteral("--translation"), QStringLiteral("/no/such.qm"),
                       modulePath()};
}

void tst_FbdInspect::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Run run = inspect(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains(QLatin1String("fbd-inspect: ")));
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(tst_FbdInspect)
#include "tst_fbdinspect.moc"
