// The block module as the editor meets it: loaded through QPluginLoader from the build
// tree, never linked.

#include <cblock.h>

#include <QtCore/qcoreapplication.h>
#include <QtCore/qdatetime.h>
#include <QtCore/qdir.h>
#include <QtCore/qresource.h>
#include <QtCore/qfile.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>
#include <QtCore/qlibrary.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qpointer.h>
#include <QtCore/qprocess.h>
#include <QtCore/qstandardpaths.h>
#include <QtCore/qtranslator.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>
#if QT_VERSION >= QT_VERSION_CHECK(5, 12, 0)
#  include <QtCore/qcborvalue.h>
#  include <QtCore/qcbormap.h>
#endif

#include <memory>
#include <random>

#ifdef Q_OS_WIN
#  include <qt_windows.h>
#endif

using QueryMetadata = const char *(*)();
using PluginInstance = QObject *(*)();

// Counts blocks as they are built: every constructor sets "_ShowName", and the dynamic
// property change passes through the application's event filters.
class BlockConstructions : public QObject
{
public:
    // An application-wide filter sees the events of objects in the application's thread before
    // they do. QObject's destructor takes it off again, so only blocks built during this object's
    // lifetime count. Ask for the module's root block first, or its own construction is counted
    // too.
    BlockConstructions() { QCoreApplication::instance()->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The type is tested first because the cast is valid only for this kind of event. A later
        // setProperty("_ShowName") on a finished block would count as well, so count equals the
        // number of constructions only while a test leaves that property alone.
        if (event->type() == QEvent::DynamicPropertyChange
            && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == "_ShowName")
            ++count;
        // False lets the event go on to its receiver; the filter just watches.
        return false;
    }
};

// The "version" moc writes: major and minor from Qt 5.13 on, where the metadata is CBOR;
// before, in binary JSON, QT_VERSION with the patch level (Qt 5.9.2: 329986).
static int mocVersion()
{
    // With Qt 5.15.2, 0x050f02 is masked to 0x050f00, which is 331520.
    return QT_VERSION >= QT_VERSION_CHECK(5, 13, 0) ? QT_VERSION & 0xffff00 : QT_VERSION;
}

// How many bytes the CBOR item at `data` takes, read one byte at a time and never past
// its end; -1 for what is no well-formed item.
static qint64 cborItemSize(const uchar *data, int depth = 0)
{
    // Bounds the recursion, so deeply nested or garbage input ends in -1 instead of exhausting the
    // stack.
    if (depth > 16)
        return -1;
    // The first byte holds the major type in its top three bits and a length code in the low five.
    // 0xA3 is 101 00011: major 5, info 3, a map of three pairs.
    const int major = data[0] >> 5, info = data[0] & 31;
    qint64 size = 1;
    quint64 argument = quint64(info);
    // Codes 24 to 27 mean that the argument follows in 1, 2, 4 or 8 big-endian bytes; smaller
    // codes are the argument themselves. For 19 01 00, info is 25, so two bytes are read, the
    // argument becomes 256 and the size 3.
    if (info >= 24 && info <= 27) {
        const int bytes = 1 << (info - 24);
        argument = 0;
        for (int i = 0; i < bytes; ++i)
            argument = (argument << 8) | data[1 + i];
        size += bytes;
    } else if (info > 27 && !(info == 31 && major >= 2 && major <= 5)) {
        // Codes 28 to 30 are reserved, and 31 means "indefinite length", which only strings,
        // arrays and maps can have. A stray 0xff (major 7, info 31) met where an item should start
        // ends here too.
        return -1;
    }
    const bool indefinite = info == 31;
    // Steps over the nested items by advancing the captured size. For an indefinite length the
    // count is ignored and the loop runs up to the 0xff that closes the container.
    auto items = [&](quint64 count) {
        for (quint64 i = 0; indefinite ? data[size] != 0xff : i < count; ++i) {
            const qint64 item = cborItemSize(data + size, depth + 1);
            if (item < 0)
                return false;
            size += item;
        }
        // The closing 0xff belongs to the item and is counted with it.
        size += indefinite ? 1 : 0;
        return true;
    };
    switch (major) {
    // Integers, simple values and floats end with their argument, which is already counted: a
    // double, 0xFB, takes 1 + 8 = 9 bytes.
    case 0: case 1: case 7:
        return size;
    case 2: case 3:
        // An indefinite string is a run of chunks, each an item in itself, so it is walked like an
        // array.
        if (indefinite)
            return items(0) ? size : -1;
        // The content is skipped without being looked at: 63 and three letters give 1 + 3 = 4.
        return size + qint64(argument);
    case 4:
        return items(argument) ? size : -1;
    case 5:
        // Each pair is two items, key and value. A1 02 61 78 is one pair, the integer 2 and a
        // one-letter string, and takes 1 + 1 + 2 = 4 bytes.
        return items(argument * 2) ? size : -1;
    case 6: {
        // A tag is a prefix to exactly one further item, so the size is both together.
        const qint64 item = cborItemSize(data + size, depth + 1);
        return item < 0 ? -1 : size + item;
    }
    }
    return -1;
}

// The metadata as the module's entry point hands it over, decoded by the format its
// marker announces, with the keys QPluginLoader reports; read no further than its end.
static QJsonObject decodeMetadata(const char *raw, QString *format)
{
    // Both markers are 12 characters long, the second padded with two spaces; what follows them
    // starts at raw + 12.
    const QByteArray marker(raw, 12);
    if (marker == "QTMETADATA !") {
        *format = QStringLiteral("cbor");
#if QT_VERSION >= QT_VERSION_CHECK(5, 12, 0)
        // A 4-byte header (format version, Qt major, Qt minor, architecture requirements)
        // and then a CBOR map whose keys are Qt's numbers for IID (2), className (3)
        // and MetaData (4).
        const auto *header = reinterpret_cast<const uchar *>(raw + 12);
        // The entry point hands over a bare pointer with no length, so the map's size has to be
        // found by walking it before it can be copied and parsed.
        const qint64 size = cborItemSize(header + 4);
        if (size < 0)
            return QJsonObject();
        const QByteArray cbor(raw + 16, int(size));
        const QCborMap map = QCborValue::fromCbor(cbor).toMap();
        // Built to match mocVersion(): Qt major 5 and minor 15 give (5 << 16) | (15 << 8) =
        // 331520. Bit 0 of the requirements byte tells a debug build.
        QJsonObject object{{QStringLiteral("version"), (header[1] << 16) | (header[2] << 8)},
                           {QStringLiteral("debug"), bool(header[3] & 1)}};
        // The two null entries only make the index equal the key; the range check below keeps them
        // from being used.
        const char *const names[] = {nullptr, nullptr, "IID", "className", "MetaData"};
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            // A key that is no integer becomes -1. Unexpected keys are recorded rather than
            // dropped, so that the comparison of the whole key list in
            // queryMetadataBeforeInstance() fails on them.
            const qint64 key = it.key().toInteger(-1);
            if (key < 2 || key > 4)
                object.insert(QStringLiteral("unknown key %1").arg(key), true);
            else
                object.insert(QLatin1String(names[key]), it.value().toJsonValue());
        }
        return object;
#endif
    } else if (marker == "QTMETADATA  ") {
        *format = QStringLiteral("binary JSON");
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // "qbjs", format version, then the top-level object whose first word is its size.
        quint32 size = 0;
        // The size word lies 8 bytes into the document, after the tag and the version, and is
        // copied out because the address need not be aligned for a quint32. Those 8 bytes are not
        // part of it, hence size + 8 below: a size of 100 means 108 bytes.
        memcpy(&size, raw + 12 + 8, sizeof size);
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        return QJsonDocument::fromRawData(raw + 12, int(size + 8), QJsonDocument::Validate)
            .object();
        QT_WARNING_POP
#endif
    }
    *format = QStringLiteral("unknown");
    // Also reached when the marker is known but the Qt of this test has no decoder for it: the
    // branch above then compiles without its return, and the format it set is overwritten with
    // "unknown".
    return QJsonObject();
}

// QtTest runs init() and cleanup() around each test function and each of its data rows. A block's
// code lives in the module, so every block a test creates has to be gone before cleanup() unloads
// it; holding them in local smart pointers sees to that, also when a failed check returns early.
class tst_CmplePlugin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void queryMetadataBeforeInstance();
    void loaderMetadata_data();
    void loaderMetadata();
    void exportsOnlyEntryPoints();
    void rootBlockKeptWhileAlive();
    void rootBlockIsABlock();
    void metacast_data();
    void metacast();
    void metaObject();
    void newInstance_data();
    void newInstance();
    void staticMetacallIgnoresOtherCalls_data();
    void staticMetacallIgnoresOtherCalls();
    void staticMetacallCreates();
    void metacastHostileNames();
    void staticMetacallHostileCalls();
    void ports_data();
    void ports();
    void blocksAreIndependent();
    void showNameSetAfterPorts();
    void displayName_data();
    void displayName();
    void iconResource();
    void iconUnderAnyLocale_data();
    void iconUnderAnyLocale();
    void blockIcon();
    void iconOnlyWhileLoaded();

private:
    std::unique_ptr<CBlock> newBlock();

    QPluginLoader m_loader{QStringLiteral(FBD_MODULE_PATH)};
    QByteArray m_revisionOfOurMoc;
};

void tst_CmplePlugin::init()
{
    // A real unload after every test, so each one starts from a freshly loaded module.
    m_loader.setLoadHints(QLibrary::LoadHints());
    // A failure here keeps the test function from running, so the tests can count on a loaded
    // module.
    QVERIFY2(m_loader.load(), qPrintable(m_loader.errorString()));
}

void tst_CmplePlugin::cleanup()
{
    // Unloading also deletes the root block that instance() gave out, so no test may keep or
    // delete that one. It fails while another loader still uses the module, which would show up
    // here.
    QVERIFY(m_loader.unload());
    QVERIFY(!m_loader.isLoaded());
}

// Gives a fresh block that the caller owns. The root block belongs to the loader, so it serves
// only as the way to the class's meta-object, whose invokable constructor makes the new one. The
// result is null if the module yields no CBlock or construction fails, so callers check it before
// use.
std::unique_ptr<CBlock> tst_CmplePlugin::newBlock()
{
    auto *root = qobject_cast<CBlock *>(m_loader.instance());
    if (!root)
        return nullptr;
    return std::unique_ptr<CBlock>(qobject_cast<CBlock *>(root->metaObject()->newInstance()));
}

// Calls the exported function itself, where loaderMetadata() checks what QPluginLoader makes of
// the same data. No root block is asked for at any point here.
void tst_CmplePlugin::queryMetadataBeforeInstance()
{
    QLibrary library(QStringLiteral(FBD_MODULE_PATH));
    auto query = reinterpret_cast<QueryMetadata>(library.resolve("qt_plugin_query_metadata"));
    QVERIFY(query);
    const char *first = query();
    // QCOMPARE on two const char * compares text up to the first NUL, not addresses; what follows
    // the marker is checked through the decoder below.
    QCOMPARE(query(), first);

    QString format;
    const QJsonObject metadata = decodeMetadata(first, &format);
    // The format follows the Qt the module was built with.
    QCOMPARE(format, QT_VERSION >= QT_VERSION_CHECK(5, 13, 0) ? QStringLiteral("cbor")
                                                              : QStringLiteral("binary JSON"));
    QCOMPARE(metadata.value(QLatin1String("IID")).toString(), QStringLiteral("FBD Interface/1.0"));
    QCOMPARE(metadata.value(QLatin1String("className")).toString(), QStringLiteral("cmplePlugin"));
    QCOMPARE(metadata.value(QLatin1String("debug")).toBool(), bool(FBD_MODULE_DEBUG));
    QCOMPARE(metadata.value(QLatin1String("version")).toInt(), mocVersion());
    // An empty "MetaData" object, or none at all where moc leaves an empty one out.
    QVERIFY(metadata.value(QLatin1String("MetaData")).toObject().isEmpty());
    // "MetaData" may be present or not, so it is taken out before the rest is compared exactly.
    // QJsonObject lists its keys sorted, capitals before small letters, which is the order
    // expected below; an "unknown key" entry from the decoder would fail here.
    QStringList keys = metadata.keys();
    keys.removeOne(QStringLiteral("MetaData"));
    QCOMPARE(keys, (QStringList{QStringLiteral("IID"), QStringLiteral("className"),
                                QStringLiteral("debug"), QStringLiteral("version")}));
}

void tst_CmplePlugin::loaderMetadata_data()
{
    QTest::addColumn<QString>("key");
    // Holding QJsonValue makes the comparison cover the JSON type as well: a key that is missing
    // gives an undefined value, which equals none of the rows.
    QTest::addColumn<QJsonValue>("expected");
    QTest::newRow("IID") << "IID" << QJsonValue(QStringLiteral("FBD Interface/1.0"));
    QTest::newRow("className") << "className" << QJsonValue(QStringLiteral("cmplePlugin"));
    QTest::newRow("debug") << "debug" << QJsonValue(bool(FBD_MODULE_DEBUG));
    QTest::newRow("version") << "version" << QJsonValue(mocVersion());
}

void tst_CmplePlugin::loaderMetadata()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, expected);
    QCOMPARE(m_loader.metaData().value(key), expected);
    QVERIFY(m_loader.metaData().value(QLatin1String("MetaData")).toObject().isEmpty());
}

// Reads the list of exported names from the binary, on Windows from the mapped image and elsewhere
// through nm, and compares it whole, so that an additional export fails the test just as a missing
// one does.
void tst_CmplePlugin::exportsOnlyEntryPoints()
{
#ifdef Q_OS_WIN
    // The export table of the module as the system mapped it.
    const HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t *>(
        QDir::toNativeSeparators(QStringLiteral(FBD_MODULE_PATH)).utf16()));
    // The module is mapped already, so this adds a reference to it, which FreeLibrary() gives back
    // below.
    QVERIFY(module);
    // A module handle is the address the image is mapped at. The offsets in its headers and tables
    // count from there, so each one is added to base.
    const auto *base = reinterpret_cast<const uchar *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // Zero means that the image has no export table; the pointers computed below would then point
    // at the start of the image instead.
    QVERIFY(directory.VirtualAddress != 0);
    const auto *table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + directory.VirtualAddress);
    // An array of offsets, each leading to a NUL-terminated name.
    const auto *nameOffsets = reinterpret_cast<const DWORD *>(base + table->AddressOfNames);
    QStringList exported;
    for (DWORD i = 0; i < table->NumberOfNames; ++i)
        exported << QString::fromLatin1(reinterpret_cast<const char *>(base + nameOffsets[i]));
    exported.sort();
    // Nothing is exported by ordinal alone either.
    QCOMPARE(table->NumberOfFunctions, table->NumberOfNames);
    // Given back before the names are compared, because a failing QCOMPARE returns from the
    // function. The names were copied into QStrings and do not need the mapping.
    FreeLibrary(module);
    QCOMPARE(exported, (QStringList{QStringLiteral("qt_plugin_instance"),
                                    QStringLiteral("qt_plugin_query_metadata")}));
#else
    // Without the tool there is nothing to read, so the test is skipped rather than failed.
    const QString nm = QStandardPaths::findExecutable(QStringLiteral("nm"));
    if (nm.isEmpty())
        QSKIP("nm is not installed");
    QProcess process;
    // -D lists the dynamic symbols, those a loader can resolve, and --defined-only leaves out what
    // the module itself imports.
    process.start(nm, {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                       QStringLiteral(FBD_MODULE_PATH)});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 0);
    QStringList names;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        // A symbol line has three fields, address, type letter and name. The empty piece after the
        // last newline gives a single field and is passed over.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3)
            names << QString::fromLatin1(fields.at(2));
    }
    // Sorted so that the order of the symbol table does not matter.
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("qt_plugin_instance"),
                                 QStringLiteral("qt_plugin_query_metadata")}));
#endif
}

void tst_CmplePlugin::rootBlockKeptWhileAlive()
{
    QLibrary library(QStringLiteral(FBD_MODULE_PATH));
    // Goes to the entry point directly instead of m_loader.instance(), so the loader holds no root
    // block of its own and the test may delete the ones it gets.
    auto instance = reinterpret_cast<PluginInstance>(library.resolve("qt_plugin_instance"));
    QVERIFY(instance);

    // QPointer turns null when the object dies, which is how the deletion is confirmed below.
    QPointer<QObject> first = instance();
    QVERIFY(first);
    QCOMPARE(instance(), first.data());

    // The host owns the root block; once it is gone the module makes a new one.
    delete first.data();
    QVERIFY(first.isNull());
    QPointer<QObject> second = instance();
    QVERIFY(second);
    QCOMPARE(instance(), second.data());
    QCOMPARE(second->metaObject()->className(), "cmplePlugin");
    // Nothing else deletes this one, and it has to go while its destructor is still mapped, before
    // cleanup().
    delete second.data();
}

void tst_CmplePlugin::rootBlockIsABlock()
{
    QObject *root = m_loader.instance();
    QVERIFY(root);
    // qobject_cast compares meta-object addresses, so it succeeds only if module and test share
    // one CBlock meta-object. inherits() below goes by the class name instead.
    auto *block = qobject_cast<CBlock *>(root);
    QVERIFY(block);
    QCOMPARE(block->typeName(), QStringLiteral("ltet"));
    QCOMPARE(root->inherits("CBlock"), true);
}

void tst_CmplePlugin::metacast_data()
{
    // Names have to match in full and in case, and the interface string includes its version.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("yieldsBlock");
    QTest::newRow("class") << QByteArray("cmplePlugin") << true;
    QTest::newRow("interface") << QByteArray("FBD Interface/1.0") << true;
    QTest::newRow("base class") << QByteArray("CBlock") << true;
    QTest::newRow("QObject") << QByteArray("QObject") << true;
    QTest::newRow("class, other case") << QByteArray("cmpleplugin") << false;
    QTest::newRow("interface, other case") << QByteArray("fbd interface/1.0") << false;
    QTest::newRow("interface, other version") << QByteArray("FBD Interface/2.0") << false;
    QTest::newRow("interface, no version") << QByteArray("FBD Interface") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("null") << QByteArray() << false;
}

void tst_CmplePlugin::metacast()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, yieldsBlock);
    QObject *root = m_loader.instance();
    QVERIFY(root);
    // constData() of a null QByteArray points to an empty string, so the "null" row needs isNull()
    // to pass a real null pointer and differ from the "empty" one.
    void *cast = root->qt_metacast(name.isNull() ? nullptr : name.constData());
    QCOMPARE(cast, yieldsBlock ? static_cast<void *>(qobject_cast<CBlock *>(root)) : nullptr);
}

void tst_CmplePlugin::metaObject()
{
    QObject *root = m_loader.instance();
    QVERIFY(root);
    const QMetaObject *mo = root->metaObject();
    QCOMPARE(mo->className(), "cmplePlugin");
    // Compares addresses: the module has to use the same CBlock meta-object as the test, not a
    // copy of its own.
    QCOMPARE(mo->superClass(), &CBlock::staticMetaObject);
    // Written by the same moc as this test's own meta-object.
    QCOMPARE(mo->d.data[0], staticMetaObject.d.data[0]);

    // newInstance(), and with it newBlock(), depends on this constructor being registered.
    QCOMPARE(mo->constructorCount(), 1);
    const QMetaMethod constructor = mo->constructor(0);
    QCOMPARE(constructor.methodSignature(), QByteArray("cmplePlugin()"));
    QCOMPARE(constructor.parameterCount(), 0);
    QCOMPARE(constructor.access(), QMetaMethod::Public);
    QCOMPARE(constructor.tag(), "");

    // Nothing of its own beyond the constructor.
    QCOMPARE(mo->methodCount(), mo->methodOffset());
    // The counts include what is inherited, and the offset is the index of the first own entry;
    // equal numbers mean that the class adds none.
    QCOMPARE(mo->propertyCount(), mo->propertyOffset());
    QCOMPARE(mo->enumeratorCount(), mo->enumeratorOffset());
    QCOMPARE(mo->classInfoCount(), mo->classInfoOffset());
    // The "_ShowName" property is dynamic, not declared.
    QCOMPARE(mo->indexOfProperty("_ShowName"), -1);
}

void tst_CmplePlugin::newInstance_data()
{
    QTest::addColumn<bool>("withArgument");
    QTest::newRow("no arguments") << false;
    QTest::newRow("one argument") << true;
}

void tst_CmplePlugin::newInstance()
{
    QFETCH(bool, withArgument);
    QObject *root = m_loader.instance();
    QVERIFY(root);
    const QMetaObject *mo = root->metaObject();
    // With an argument Qt looks for a constructor taking an int, finds none and returns null.
    auto create = [&] {
        return std::unique_ptr<QObject>(withArgument ? mo->newInstance(Q_ARG(int, 1))
                                                     : mo->newInstance());
    };
    // Both objects are alive at once, so different addresses prove that two were made.
    const std::unique_ptr<QObject> first = create();
    const std::unique_ptr<QObject> second = create();
    if (withArgument) {
        // No constructor takes parameters.
        QVERIFY(!first);
        QVERIFY(!second);
        return;
    }
    QVERIFY(first);
    QVERIFY(second);
    QVERIFY(first != second);
    QVERIFY(first.get() != root);
    // The same meta-object means the same class, not merely some other block.
    QCOMPARE(first->metaObject(), mo);
    QVERIFY(qobject_cast<CBlock *>(first.get()));
}

void tst_CmplePlugin::staticMetacallIgnoresOtherCalls_data()
{
    // Every row has to differ from the one pair that builds a block, CreateInstance with index 0.
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("index");
    QTest::newRow("create, index 1") << int(QMetaObject::CreateInstance) << 1;
    QTest::newRow("create, index -1") << int(QMetaObject::CreateInstance) << -1;
    QTest::newRow("invoke, index 0") << int(QMetaObject::InvokeMetaMethod) << 0;
    QTest::newRow("read property, index 0") << int(QMetaObject::ReadProperty) << 0;
    QTest::newRow("write property, index 0") << int(QMetaObject::WriteProperty) << 0;
    QTest::newRow("index of method, index 0") << int(QMetaObject::IndexOfMethod) << 0;
    QTest::newRow("register argument types, index 0")
        << int(QMetaObject::RegisterMethodArgumentMetaType) << 0;
    QTest::newRow("unknown call kind") << 1000 << 0;
}

void tst_CmplePlugin::staticMetacallIgnoresOtherCalls()
{
    QFETCH(int, call);
    QFETCH(int, index);
    QObject *root = m_loader.instance();
    QVERIFY(root);
    const auto staticMetacall = root->metaObject()->d.static_metacall;
    QVERIFY(staticMetacall);

    // Made after the root block, whose own construction would otherwise be counted.
    BlockConstructions constructions;
    // Creation would write the new object through args[0]. The slot starts out as root, so any
    // write to it shows as a change.
    QObject *sentinel = root;
    void *args[] = {&sentinel};
    staticMetacall(nullptr, QMetaObject::Call(call), index, args);
    QCOMPARE(sentinel, root);
    // Nor is the argument array read.
    staticMetacall(nullptr, QMetaObject::Call(call), index, nullptr);
    QCOMPARE(constructions.count, 0);
}

void tst_CmplePlugin::staticMetacallCreates()
{
    QObject *root = m_loader.instance();
    QVERIFY(root);
    BlockConstructions constructions;
    QObject *created = nullptr;
    void *args[] = {&created};
    root->metaObject()->d.static_metacall(nullptr, QMetaObject::CreateInstance, 0, args);
    // Takes ownership before the first check, so that a failing one does not leak the block.
    const std::unique_ptr<QObject> block(created);
    QVERIFY(block);
    QVERIFY(block.get() != root);
    QCOMPARE(constructions.count, 1);
    QVERIFY(qobject_cast<CBlock *>(block.get()));

    // The way round newInstance() that a host creating many blocks takes.
    const QMetaObject *mo = root->metaObject();
    // The index found by signature is what CreateInstance expects. Calling static_metacall with it
    // spares the lookup that newInstance() repeats for every object.
    const int index = mo->indexOfConstructor("cmplePlugin()");
    QCOMPARE(index, 0);
    QObject *direct = nullptr;
    void *directArgs[] = {&direct};
    mo->static_metacall(QMetaObject::CreateInstance, index, directArgs);
    const std::unique_ptr<QObject> second(direct);
    QVERIFY(qobject_cast<CBlock *>(second.get()));
    QCOMPARE(constructions.count, 2);
}

// Fixed, and printed, so that a failure can be replayed.
static const std::mt19937::result_type hostileSeed = 20221111;

// Feeds qt_metacast() near misses of the real names and random bytes, and works out for each one
// whether it ought to match.
void tst_CmplePlugin::metacastHostileNames()
{
    QObject *root = m_loader.instance();
    QVERIFY(root);
    qInfo("seed %u", unsigned(hostileSeed));
    // The standard fixes the sequence of mt19937 for a given seed. Taking remainders instead of
    // using the library's distributions, whose results may differ between implementations, keeps
    // the names the same everywhere.
    std::mt19937 random(hostileSeed);

    // The class chain's own names: cmplePlugin, its interface, CBlock, QObject.
    const QByteArrayList exact{"cmplePlugin", "FBD Interface/1.0", "CBlock", "QObject"};
    QByteArrayList names;
    for (const QByteArray &name : {QByteArray("cmplePlugin"), QByteArray("FBD Interface/1.0")}) {
        for (int i = 0; i < name.size(); ++i) {
            QByteArray flipped = name;
            // 'c' becomes 'C' and '1' (0x31) becomes 0x11. The space in the interface name becomes
            // 0, so that name ends after "FBD".
            flipped[i] = char(flipped.at(i) ^ 0x20);    // letter case, or another character
            names << flipped;
            names << QByteArray(name).remove(i, 1);    // a character missing
            QByteArray cut = name;
            cut[i] = '\0';                             // an embedded NUL ends it early
            names << cut;
        }
        names << " " + name << name + " " << "x" + name << name + "x" << name + name
              << name.toUpper() << name.toLower();
    }
    for (const char *version : {"0.0", "1.1", "2.0", "1.0.0", "10", "1", "01.0", "1.0 "})
        names << QByteArray("FBD Interface/") + version;
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 39. Each byte is then overwritten with 1 to 255, so no NUL
        // shortens the name.
        QByteArray bytes(int(random() % 40), Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random() % 255 + 1);
        names << bytes;
    }

    for (const QByteArray &name : qAsConst(names)) {
        // qt_metacast() sees a C string, so the expectation is taken from the part before the
        // first NUL as well.
        const bool isExact = exact.contains(QByteArray(name.constData())); // up to a NUL
        void *cast = root->qt_metacast(name.constData());
        // Tested by hand so that the message can carry the name, percent-encoded because it may
        // hold unprintable bytes.
        if (cast != (isExact ? static_cast<void *>(root) : nullptr))
            QFAIL(qPrintable(QStringLiteral("qt_metacast(\"%1\") gave %2")
                                 .arg(QString::fromLatin1(name.toPercentEncoding()))
                                 .arg(quintptr(cast), 0, 16)));
    }
    QCOMPARE(root->qt_metacast(nullptr), nullptr);
}

// Random calls of the meta-call function: only CreateInstance with index 0 may write to the
// arguments or build a block, whatever object pointer is passed.
void tst_CmplePlugin::staticMetacallHostileCalls()
{
    QObject *root = m_loader.instance();
    QVERIFY(root);
    const auto staticMetacall = root->metaObject()->d.static_metacall;
    qInfo("seed %u", unsigned(hostileSeed));
    std::mt19937 random(hostileSeed);

    BlockConstructions constructions;
    int expected = 0;
    for (int i = 0; i < 20000; ++i) {
        // Mostly the call kinds Qt knows, sometimes any number at all.
        const int call = i % 4 ? int(random() % 16) : int(random());
        // Two rounds in three take an index from -1 to 2, close to the valid 0; the others take
        // any int.
        const int index = i % 3 ? int(random() % 4) - 1 : int(random());
        const bool creates = call == QMetaObject::CreateInstance && index == 0;
        // Reset in each round, and all three arguments point to it, so a write through any of them
        // is noticed.
        QObject *slot = root;
        void *args[] = {&slot, &slot, &slot};
        staticMetacall(random() % 2 ? root : nullptr, QMetaObject::Call(call), index, args);
        if (creates) {
            ++expected;
            if (slot == root || !slot)
                QFAIL("instance creation wrote no block");
            // Deleted at once, so that the created blocks do not pile up over the rounds.
            delete slot;
        } else if (slot != root) {
            QFAIL(qPrintable(QStringLiteral("call %1, index %2 wrote to the arguments")
                                 .arg(call).arg(index)));
        }
        // Catches a block that was built without being handed out, which the slot alone would not
        // show.
        if (constructions.count != expected)
            QFAIL(qPrintable(QStringLiteral("call %1, index %2 built a block").arg(call).arg(index)));
    }
    // Guards against a run that tested no creation at all. A round creates with a chance of (3/4 ·
    // 1/16) · (2/3 · 1/4) = 1/128, about 156 times in 20000.
    QVERIFY(expected > 0);
}

void tst_CmplePlugin::ports_data()
{
    QTest::addColumn<bool>("input");
    // The position within its own list, so the first output has index 0 just like the first input.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dataType");
    QTest::newRow("I1") << true << 0 << "I1" << 0;
    QTest::newRow("I2") << true << 1 << "I2" << 0;
    QTest::newRow("O1") << false << 0 << "O1" << 2;
}

void tst_CmplePlugin::ports()
{
    QFETCH(bool, input);
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, dataType);
    const std::unique_ptr<CBlock> block = newBlock();
    QVERIFY(block);
    // The sizes are checked before at(), which requires an index in range.
    QCOMPARE(block->inPorts().size(), 2);
    QCOMPARE(block->outPorts().size(), 1);
    const CPort port = (input ? block->inPorts() : block->outPorts()).at(index);
    QCOMPARE(port.name(), name);
    QCOMPARE(int(port.dataType()), dataType);
    // A port points back to the block it belongs to, here the new one and not the root.
    QCOMPARE(port.block(), block.get());
}

// What a block under construction holds when its "_ShowName" is set: the application's
// event filters see the property change before the constructor returns.
class PortsAtShowName : public QObject
{
public:
    PortsAtShowName() { QCoreApplication::instance()->installEventFilter(this); }
    QStringList inputs, outputs;
    int seen = 0;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // Anything but a change of "_ShowName" is passed on unrecorded.
        if (event->type() != QEvent::DynamicPropertyChange
            || static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() != "_ShowName")
            return false;
        ++seen;
        // The event is delivered while setProperty() is still running, so the lists are those of
        // that moment. If the cast failed, seen would still rise but the lists would stay empty
        // and the test would fail.
        if (auto *block = qobject_cast<CBlock *>(object)) {
            const QVector<CPort> in = block->inPorts(), out = block->outPorts();
            for (const CPort &port : in)
                inputs << port.name();
            for (const CPort &port : out)
                outputs << port.name();
        }
        return false;
    }
};

void tst_CmplePlugin::showNameSetAfterPorts()
{
    // Builds the root block before the watcher exists. newBlock() would otherwise build it under
    // the watcher, and seen would be 2.
    QVERIFY(m_loader.instance());
    const PortsAtShowName watcher;
    const std::unique_ptr<CBlock> block = newBlock();
    QVERIFY(block);
    // One change for one construction, so the lists below come from a single block.
    QCOMPARE(watcher.seen, 1);
    QCOMPARE(watcher.inputs, (QStringList{QStringLiteral("I1"), QStringLiteral("I2")}));
    QCOMPARE(watcher.outputs, QStringList{QStringLiteral("O1")});
}

void tst_CmplePlugin::blocksAreIndependent()
{
    const std::unique_ptr<CBlock> a = newBlock();
    const std::unique_ptr<CBlock> b = newBlock();
    QVERIFY(a && b);
    QVERIFY(a != b);
    QCOMPARE(a->inPorts().at(0).block(), a.get());
    QCOMPARE(b->inPorts().at(0).block(), b.get());
    // Changing one block must leave the other as it was built.
    b->setProperty("_ShowName", QStringLiteral("changed"));
    QCOMPARE(a->property("_ShowName").toString(), QString::fromUtf8("小于等于(D)"));
    QCOMPARE(a->typeName(), QStringLiteral("ltet"));
}

void tst_CmplePlugin::displayName_data()
{
    QTest::addColumn<QString>("translation");
    QTest::addColumn<bool>("installedBeforeConstruction");
    QTest::addColumn<QString>("showName");
    QTest::addColumn<QString>("propertyShowName");

    const QString source = QString::fromUtf8("小于等于(D)");
    const QString translated = QStringLiteral("QObject: less or equal");
    QTest::newRow("no translation") << QString() << true << source << source;
    QTest::newRow("context QObject") << "qobject_context" << true << translated << translated;
    // This catalogue has the text under the class name. The lookup uses the context QObject, so
    // the source text stays.
    QTest::newRow("context cmplePlugin") << "class_context" << true << source << source;
    // "_ShowName" keeps the translation of the moment the block was built.
    QTest::newRow("installed after construction") << "qobject_context" << false << translated
                                                  << source;
}

void tst_CmplePlugin::displayName()
{
    QFETCH(QString, translation);
    QFETCH(bool, installedBeforeConstruction);
    QFETCH(QString, showName);
    QFETCH(QString, propertyShowName);

    QTranslator translator;
    // The row without a translation installs an empty translator, which changes no text.
    if (!translation.isEmpty())
        QVERIFY(translator.load(translation, QStringLiteral(TRANSLATIONS_DIR)));
    if (installedBeforeConstruction)
        QCoreApplication::installTranslator(&translator);
    const std::unique_ptr<CBlock> block = newBlock();
    QVERIFY(block);
    if (!installedBeforeConstruction)
        QCoreApplication::installTranslator(&translator);

    // showName() translates at each call, so a translator installed late still counts here, while
    // the property keeps its older text.
    QCOMPARE(block->showName(), showName);
    const QVariant property = block->property("_ShowName");
    QCOMPARE(property.userType(), int(QMetaType::QString));
    QCOMPARE(property.toString(), propertyShowName);
    // Removed before the last checks, so that showName() gives the source text in every row. If a
    // check above fails first, the translator's destructor removes it.
    QCoreApplication::removeTranslator(&translator);

    // Untranslated: four ideographs and the ASCII "(D)", not its full-width form.
    const QString source = block->showName();
    QCOMPARE(source.size(), 7);
    QCOMPARE(source.right(3), QStringLiteral("(D)"));
}

// The file name is the block's typeName(), "ltet", with ".png" added.
static QString iconFile()
{
    return QStringLiteral(":/icon/ltet.png");
}

void tst_CmplePlugin::iconResource()
{
    // The picture in the source tree is the reference: the resource has to equal it byte for byte.
    QFile committed(QStringLiteral(FBD_ICON_PATH));
    QVERIFY(committed.open(QIODevice::ReadOnly));
    QFile icon(iconFile());
    QVERIFY(icon.open(QIODevice::ReadOnly));
    QCOMPARE(icon.readAll(), committed.readAll());

    // Stored as shipped, so that reading it decompresses nothing.
    const QResource resource(iconFile());
    QVERIFY(resource.isValid());
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
#else
    QVERIFY(!resource.isCompressed());
#endif
    // The same time on every build, whatever the checkout's file times, where this Qt's rcc
    // honours QT_RCC_SOURCE_DATE_OVERRIDE (the build tried it; Qt 5.9's does not, and
    // records the file's own time).
#if FBD_RCC_HONOURS_DATE_OVERRIDE
    QCOMPARE(QFileInfo(iconFile()).lastModified().toUTC(),
             QDateTime(QDate(2022, 11, 11), QTime(9, 22, 42), Qt::UTC));
#endif

    const QImage image(iconFile());
    QCOMPARE(image.size(), QSize(30, 30));
    QVERIFY(image.hasAlphaChannel());
    // The resource folder holds this one icon and nothing else while the module is loaded.
    QCOMPARE(QDir(QStringLiteral(":/icon")).entryList(), QStringList{QStringLiteral("ltet.png")});
}

void tst_CmplePlugin::iconUnderAnyLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("C") << QLocale::c();
    QTest::newRow("zh_CN") << QLocale(QLocale::Chinese, QLocale::China);
    QTest::newRow("zh_TW") << QLocale(QLocale::Chinese, QLocale::Taiwan);
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
}

void tst_CmplePlugin::iconUnderAnyLocale()
{
    QFETCH(QLocale, locale);
    // A resource can be registered for one language only, and would then be missing under others.
    // It is looked up first with the locale given, then through the default locale, as a plain
    // file path is.
    QVERIFY(QResource(iconFile(), locale).isValid());
    // A default-constructed QLocale is the current default, so this has to come before
    // setDefault().
    const QLocale previous;
    QLocale::setDefault(locale);
    // The results are collected first and checked after the old locale is back, because a failing
    // check returns at once and would leave later tests under the wrong locale.
    const bool exists = QFile::exists(iconFile());
    const auto size = QFileInfo(iconFile()).size();
    QLocale::setDefault(previous);
    QVERIFY(exists);
    QCOMPARE(size, QFileInfo(QStringLiteral(FBD_ICON_PATH)).size());
}

void tst_CmplePlugin::blockIcon()
{
    const std::unique_ptr<CBlock> block = newBlock();
    QVERIFY(block);
    const QIcon icon = block->icon();
    QVERIFY(!icon.isNull());
    // The only size is the one asked for below, so the pixels are compared unscaled.
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(30, 30)});
    // A pixmap holds premultiplied pixels.
    QCOMPARE(icon.pixmap(30).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             QImage(QStringLiteral(FBD_ICON_PATH))
                 .convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// The picture's data is part of the module, so its registration has to vanish with the module and
// come back on the next load.
void tst_CmplePlugin::iconOnlyWhileLoaded()
{
    QVERIFY(QFile::exists(iconFile()));
    QVERIFY(m_loader.unload());
    QVERIFY(!m_loader.isLoaded());
    QVERIFY(!QFile::exists(iconFile()));
    QVERIFY(!QDir(QStringLiteral(":/icon")).exists());
    // A second load registers it again.
    QVERIFY(m_loader.load());
    // The reload also leaves cleanup() a loaded module, which it needs for its own unload to
    // succeed.
    QVERIFY(QFile::exists(iconFile()));
}

// Creates the application object that the event filters are installed on and that pixmaps require.
QTEST_MAIN(tst_CmplePlugin)
#include "tst_cmpleplugin.moc"
