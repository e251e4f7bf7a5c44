// What loading a library needs beyond the system's folders, as the sandbox binds it: the
// names of its dynamic section looked for as the dynamic loader looks for them, in files
// written here byte by byte (either class, either byte order) and in the libraries the
// build made; and damaged files, which must give nothing and crash nothing.

#include "discovery/loadingneeds.h"
#include "discovery/paths.h"
#include "inspectrun.h"

#include <QtCore/qrandom.h>
#include <QtCore/qtemporarydir.h>
#include <QtTest/qtest.h>

#ifdef Q_OS_UNIX
#  include <unistd.h>
#endif

namespace {

// An ELF shared object as a linker lays one out, with only what the loader reads to find
// what it needs: one loadable segment over the whole file, at an address of its own, and
// the dynamic segment inside it.
struct Elf
{
    int elfClass = 2;
    bool big = false;
    int machine = 62;
    QStringList needed;
    QString rpath, runpath;
    bool hasRpath = false, hasRunpath = false;
};

// Where build() put what the damaged cases change.
struct Layout
{
    int phoff = 0, phentsizeAt = 0, phnumAt = 0;
    int loadAt = 0, dynamicAt = 0; // program headers
    int strings = 0, dynamic = 0;  // in the file
};

const quint64 base = 0x10000; // the loadable segment's address

void put(QByteArray *bytes, int at, quint64 value, int width, bool big)
{
    for (int i = 0; i < width; ++i)
        (*bytes)[at + i] = char(value >> (8 * (big ? width - 1 - i : i)));
}

QByteArray build(const Elf &elf, Layout *layout = nullptr)
{
    const bool wide = elf.elfClass == 2;
    const int word = wide ? 8 : 4;
    const int header = wide ? 64 : 52, phentsize = wide ? 56 : 32;
    QByteArray strings(1, '\0');
    QVector<QPair<quint64, quint64>> dynamic;
    for (const QString &name : elf.needed) {
        dynamic.append(qMakePair(quint64(1), quint64(strings.size())));
        strings += QFile::encodeName(name) + '\0';
    }
    if (elf.hasRpath) {
        dynamic.append(qMakePair(quint64(15), quint64(strings.size())));
        strings += QFile::encodeName(elf.rpath) + '\0';
    }
    if (elf.hasRunpath) {
        dynamic.append(qMakePair(quint64(29), quint64(strings.size())));
        strings += QFile::encodeName(elf.runpath) + '\0';
    }
    Layout l;
    l.phoff = header;
    l.phentsizeAt = wide ? 54 : 42;
    l.phnumAt = wide ? 56 : 44;
    l.loadAt = header;
    l.dynamicAt = header + phentsize;
    l.strings = header + 2 * phentsize;
    l.dynamic = l.strings + ((strings.size() + 7) & ~7);
    dynamic.append(qMakePair(quint64(5), base + quint64(l.strings))); // DT_STRTAB
    dynamic.append(qMakePair(quint64(10), quint64(strings.size())));  // DT_STRSZ
    dynamic.append(qMakePair(quint64(0), quint64(0)));                // DT_NULL
    const int size = l.dynamic + dynamic.size() * 2 * word;
    QByteArray bytes(size, '\0');
    bytes.replace(0, 4, "\x7f" "ELF");
    bytes[4] = char(elf.elfClass);
    bytes[5] = char(elf.big ? 2 : 1);
    bytes[6] = 1;
    put(&bytes, 16, 3, 2, elf.big); // ET_DYN
    put(&bytes, 18, quint64(elf.machine), 2, elf.big);
    put(&bytes, 20, 1, 4, elf.big);
    put(&bytes, wide ? 32 : 28, quint64(l.phoff), word, elf.big);
    put(&bytes, wide ? 52 : 40, quint64(header), 2, elf.big);
    put(&bytes, l.phentsizeAt, quint64(phentsize), 2, elf.big);
    put(&bytes, l.phnumAt, 2, 2, elf.big);
    // PT_LOAD over the whole file, PT_DYNAMIC over the dynamic section.
    const struct { int at; quint64 type, offset, address, length; } headers[] = {
        {l.loadAt, 1, 0, base, quint64(size)},
        {l.dynamicAt, 2, quint64(l.dynamic), base + quint64(l.dynamic), quint64(size - l.dynamic)},
    };
    for (const auto &h : headers) {
        put(&bytes, h.at, h.type, 4, elf.big);
        put(&bytes, h.at + (wide ? 8 : 4), h.offset, word, elf.big);
        put(&bytes, h.at + (wide ? 16 : 8), h.address, word, elf.big);
        put(&bytes, h.at + (wide ? 32 : 16), h.length, word, elf.big);
        put(&bytes, h.at + (wide ? 40 : 20), h.length, word, elf.big);
    }
    bytes.replace(l.strings, strings.size(), strings);
    for (int i = 0; i < dynamic.size(); ++i) {
        put(&bytes, l.dynamic + 2 * word * i, dynamic.at(i).first, word, elf.big);
        put(&bytes, l.dynamic + 2 * word * i + word, dynamic.at(i).second, word, elf.big);
    }
    if (layout)
        *layout = l;
    return bytes;
}

bool writeAt(const QString &path, const QByteArray &bytes)
{
    return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, bytes);
}

// A search of its own, independent of this process's environment: $LIB and $PLATFORM
// as a loader of 64-bit little-endian x86-64 objects would expand them here.
LoadingNeeds::Search searchHere(const QStringList &libraryPath = {}, const QStringList &system = {})
{
    LoadingNeeds::Search s;
    s.libraryPath = libraryPath;
    s.systemFolders = system;
    s.lib = QStringLiteral("lib/multiarch");
    s.platform = QStringLiteral("plat");
    s.elfClass = 2;
    s.byteOrder = 1;
    s.machine = 62;
    return s;
}

QStringList prefixed(const QString &prefix, const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result << (path.startsWith(QLatin1Char('/')) ? path : prefix + QLatin1Char('/') + path);
    return result;
}

} // namespace

class tst_LoadingNeeds : public QObject
{
    Q_OBJECT

private slots:
    void search_data();
    void search();
    void chains_data();
    void chains();
    void builtLibraries();
    void oneLibrarysBudget();
    void manyLibrariesWithinBudget();
    void sameFileReadOnce_data();
    void sameFileReadOnce();
    void damaged_data();
    void damaged();
    void mangled();
};

// The module lies in mod/; "@" in a path stands for the test's folder.  Every library
// is an object of the module's kind but where it says "32:" (32-bit) first.
void tst_LoadingNeeds::search_data()
{
    QTest::addColumn<QString>("rpath");   // "-": none
    QTest::addColumn<QString>("runpath"); // "-": none
    QTest::addColumn<QString>("needed");
    QTest::addColumn<QStringList>("libraryPath");
    QTest::addColumn<QStringList>("present"); // files, and "link=target" links
    QTest::addColumn<QStringList>("files");   // expected, in order
    QTest::addColumn<QStringList>("openedAs");
    const QString dep = QStringLiteral("libdep.so.1");
    const QString none = QStringLiteral("-");
    QTest::newRow("run path $ORIGIN")
        << none << "$ORIGIN/lib" << dep << QStringList()
        << QStringList{"mod/lib/libdep.so.1"} << QStringList{"mod/lib/libdep.so.1"} << QStringList();
    QTest::newRow("run path ${ORIGIN}, a slash at its end")
        << none << "${ORIGIN}/lib/" << dep << QStringList()
        << QStringList{"mod/lib/libdep.so.1"} << QStringList{"mod/lib/libdep.so.1"} << QStringList();
    QTest::newRow("rpath") << "@/a" << none << dep << QStringList() << QStringList{"a/libdep.so.1"}
                           << QStringList{"a/libdep.so.1"} << QStringList();
    QTest::newRow("rpath not taken beside a run path")
        << "@/a" << "@/b" << dep << QStringList() << QStringList{"a/libdep.so.1", "b/libdep.so.1"}
        << QStringList{"b/libdep.so.1"} << QStringList();
    QTest::newRow("rpath before LD_LIBRARY_PATH")
        << "@/a" << none << dep << QStringList{"@/c"} << QStringList{"a/libdep.so.1", "c/libdep.so.1"}
        << QStringList{"a/libdep.so.1"} << QStringList();
    QTest::newRow("LD_LIBRARY_PATH before the run path")
        << none << "@/b" << dep << QStringList{"@/c"} << QStringList{"b/libdep.so.1", "c/libdep.so.1"}
        << QStringList{"c/libdep.so.1"} << QStringList();
    QTest::newRow("the first folder of a run path that has it")
        << none << "@/a:@/b:@/c" << dep << QStringList() << QStringList{"b/libdep.so.1", "c/libdep.so.1"}
        << QStringList{"b/libdep.so.1"} << QStringList();
    QTest::newRow("a library of another class passed over")
        << none << "@/a:@/b" << dep << QStringList() << QStringList{"32:a/libdep.so.1", "b/libdep.so.1"}
        << QStringList{"b/libdep.so.1"} << QStringList();
    QTest::newRow("a file that is no library passed over")
        << none << "@/a:@/b" << dep << QStringList() << QStringList{"text:a/libdep.so.1", "b/libdep.so.1"}
        << QStringList{"b/libdep.so.1"} << QStringList();
    QTest::newRow("found nowhere") << none << "@/a" << dep << QStringList{"@/c"} << QStringList{"b/libdep.so.1"}
                                   << QStringList() << QStringList();
    QTest::newRow("a relative run path is not the module's folder")
        << none << "lib" << dep << QStringList() << QStringList{"mod/lib/libdep.so.1"}
        << QStringList() << QStringList();
    QTest::newRow("a path for a name") << none << none << "$ORIGIN/lib/libdep.so.1" << QStringList()
                                       << QStringList{"mod/lib/libdep.so.1"}
                                       << QStringList{"mod/lib/libdep.so.1"} << QStringList();
    QTest::newRow("$LIB") << none << "$ORIGIN/$LIB" << dep << QStringList()
                          << QStringList{"mod/lib/multiarch/libdep.so.1"}
                          << QStringList{"mod/lib/multiarch/libdep.so.1"} << QStringList();
    QTest::newRow("${PLATFORM}") << none << "$ORIGIN/${PLATFORM}" << dep << QStringList()
                                 << QStringList{"mod/plat/libdep.so.1"}
                                 << QStringList{"mod/plat/libdep.so.1"} << QStringList();
    QTest::newRow("a name the loader does not know, as it is written")
        << none << "@/$FOO" << dep << QStringList() << QStringList{"$FOO/libdep.so.1"}
        << QStringList{"$FOO/libdep.so.1"} << QStringList();
    QTest::newRow("glibc-hwcaps beside the folder's own")
        << none << "@/a" << dep << QStringList()
        << QStringList{"a/glibc-hwcaps/x86-64-v3/libdep.so.1", "a/libdep.so.1"}
        << QStringList{"a/glibc-hwcaps/x86-64-v3/libdep.so.1", "a/libdep.so.1"} << QStringList();
    QTest::newRow("a soname's link")
        << none << "$ORIGIN" << dep << QStringList()
        << QStringList{"mod/libdep.so.1.0.0", "mod/libdep.so.1=libdep.so.1.0.0"}
        << QStringList{"mod/libdep.so.1.0.0"} << QStringList{"mod/libdep.so.1"};
    QTest::newRow("a run path through a linked folder")
        << none << "@/linked" << dep << QStringList()
        << QStringList{"real/libdep.so.1", "linked=real"}
        << QStringList{"real/libdep.so.1"} << QStringList{"linked/libdep.so.1"};
    // The system's folders are bound anyway, what lies there with all it needs.
    QTest::newRow("the system's folder first")
        << none << "@/system:@/b" << dep << QStringList() << QStringList{"system/libdep.so.1", "b/libdep.so.1"}
        << QStringList() << QStringList();
    QTest::newRow("a link into the system's folder")
        << none << "@/b" << dep << QStringList() << QStringList{"system/libdep.so.1", "b/libdep.so.1=../system/libdep.so.1"}
        << QStringList() << QStringList{"b/libdep.so.1"};
}

void tst_LoadingNeeds::search()
{
    QFETCH(QString, rpath);
    QFETCH(QString, runpath);
    QFETCH(QString, needed);
    QFETCH(QStringList, libraryPath);
    QFETCH(QStringList, present);
    QFETCH(QStringList, files);
    QFETCH(QStringList, openedAs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path());
    const auto here = [&](QString text) { return text.replace(QLatin1Char('@'), root); };
    Elf module;
    module.needed << needed;
    module.hasRpath = rpath != QLatin1String("-");
    module.hasRunpath = runpath != QLatin1String("-");
    module.rpath = here(rpath);
    module.runpath = here(runpath);
    const QString modulePath = root + QStringLiteral("/mod/libmodule.so");
    QVERIFY(writeAt(modulePath, build(module)));
    for (const QString &entry : qAsConst(present)) {
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals > 0) {
            const QString link = root + QLatin1Char('/') + entry.left(equals);
            QVERIFY(QDir().mkpath(QFileInfo(link).path()));
            QVERIFY(QFile::link(entry.mid(equals + 1), link));
            continue;
        }
        Elf library;
        QString path = entry;
        QByteArray bytes;
        if (path.startsWith(QLatin1String("32:"))) {
            library.elfClass = 1;
            bytes = build(library);
            path.remove(0, 3);
        } else if (path.startsWith(QLatin1String("text:"))) {
            bytes = "not a library\n";
            path.remove(0, 5);
        } else {
            bytes = build(library);
        }
        QVERIFY(writeAt(root + QLatin1Char('/') + path, bytes));
    }
    QStringList folders;
    for (const QString &folder : qAsConst(libraryPath))
        folders << here(folder);
    const LoadingNeeds::Needs needs
        = LoadingNeeds::of(modulePath, searchHere(folders, {root + QStringLiteral("/system")}));
    QCOMPARE(needs.files, prefixed(root, files));
    QCOMPARE(needs.openedAs, prefixed(root, openedAs));
}

// Libraries that need libraries: a chain as deep as it goes, the run paths that hold
// for each link of it, and one that comes round again.
void tst_LoadingNeeds::chains_data()
{
    QTest::addColumn<QStringList>("libraries"); // "path: needed,... [rpath=... | runpath=...]"
    QTest::addColumn<int>("maxDepth");
    QTest::addColumn<int>("maxFiles");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("each beside the one before, breadth first")
        << QStringList{"mod/libmodule.so: liba.so,libb.so runpath=$ORIGIN",
                       "mod/liba.so: libc.so runpath=$ORIGIN", "mod/libb.so: runpath=$ORIGIN",
                       "mod/libc.so:"}
        << 16 << 256 << QStringList{"mod/liba.so", "mod/libb.so", "mod/libc.so"};
    // Without a run path of its own, a library is looked for by the rpath of each that
    // led to it.
    QTest::newRow("the rpath of the one that led to it")
        << QStringList{"mod/libmodule.so: liba.so rpath=@/a", "a/liba.so: libb.so", "a/libb.so:"}
        << 16 << 256 << QStringList{"a/liba.so", "a/libb.so"};
    QTest::newRow("not where it has a run path of its own")
        << QStringList{"mod/libmodule.so: liba.so rpath=@/a", "a/liba.so: libb.so runpath=@/elsewhere",
                       "a/libb.so:"}
        << 16 << 256 << QStringList{"a/liba.so"};
    QTest::newRow("round again to the module")
        << QStringList{"mod/libmodule.so: liba.so runpath=$ORIGIN",
                       "mod/liba.so: libmodule.so,liba.so runpath=$ORIGIN"}
        << 16 << 256 << QStringList{"mod/liba.so"};
    QTest::newRow("no deeper than the depth")
        << QStringList{"mod/libmodule.so: liba.so runpath=$ORIGIN", "mod/liba.so: libb.so runpath=$ORIGIN",
                       "mod/libb.so: libc.so runpath=$ORIGIN", "mod/libc.so:"}
        << 2 << 256 << QStringList{"mod/liba.so", "mod/libb.so"};
    QTest::newRow("no more files than the most")
        << QStringList{"mod/libmodule.so: liba.so,libb.so,libc.so runpath=$ORIGIN", "mod/liba.so:",
                       "mod/libb.so:", "mod/libc.so:"}
        << 16 << 2 << QStringList{"mod/liba.so", "mod/libb.so"};
}

void tst_LoadingNeeds::chains()
{
    QFETCH(QStringList, libraries);
    QFETCH(int, maxDepth);
    QFETCH(int, maxFiles);
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path());
    for (const QString &line : qAsConst(libraries)) {
        const int colon = line.indexOf(QLatin1Char(':'));
        Elf library;
        const QStringList words = line.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString word : words) {
            word.replace(QLatin1Char('@'), root);
            if (word.startsWith(QLatin1String("rpath="))) {
                library.hasRpath = true;
                library.rpath = word.mid(6);
            } else if (word.startsWith(QLatin1String("runpath="))) {
                library.hasRunpath = true;
                library.runpath = word.mid(8);
            } else {
                library.needed = word.split(QLatin1Char(','));
            }
        }
        QVERIFY(writeAt(root + QLatin1Char('/') + line.left(colon), build(library)));
    }
    LoadingNeeds::Search s = searchHere();
    s.maxDepth = maxDepth;
    s.maxFiles = maxFiles;
    const LoadingNeeds::Needs needs = LoadingNeeds::of(root + QStringLiteral("/mod/libmodule.so"), s);
    QCOMPARE(needs.files, prefixed(root, files));
}

// What the build made, found with this process's own search.
void tst_LoadingNeeds::builtLibraries()
{
#ifndef Q_OS_LINUX
    QSKIP("ELF libraries on Linux only");
#else
    const QStringList system{QStringLiteral("/usr"), QStringLiteral("/lib"), QStringLiteral("/lib64")};
    LoadingNeeds::Search s = LoadingNeeds::Search::ofThisProcess(system);
    s.libraryPath.clear();
    QVERIFY2(s.machine != 0 && !s.lib.isEmpty(), qPrintable(s.lib));

    // Its library lies in a folder of its own that nothing names: not found, not bound,
    // and the loader says what is missing as it would.
    const QString missing = QStringLiteral(FIXTURE_MISSINGDEP);
    QCOMPARE(LoadingNeeds::of(missing, s).files, QStringList());
    LoadingNeeds::Search found = s;
    found.libraryPath << QFileInfo(QStringLiteral(FIXTURE_DEPENDENCY)).path();
    QCOMPARE(LoadingNeeds::of(missing, found).files,
             QStringList{Paths::resolved(QStringLiteral(FIXTURE_DEPENDENCY))});

    // Beside it by $ORIGIN, by its soname's link; the block library it finds loaded.
    const QString origin = QStringLiteral(FIXTURE_ORIGIN_DEP);
    const QString beside = QFileInfo(origin).path() + QStringLiteral("/" FIXTURE_BESIDE_SONAME);
    LoadingNeeds::Needs needs = LoadingNeeds::of(origin, s);
    QCOMPARE(needs.files, QStringList{Paths::resolved(beside)});
    QCOMPARE(needs.openedAs, QStringList{beside});

    // By the build's run path, by its soname's link; nothing of the system's.
    needs = LoadingNeeds::of(fixturePath(QStringLiteral("sound")), s);
    const QString block = QStringLiteral(FBD_BLOCK_LIBRARY);
    QCOMPARE(needs.files, QStringList{Paths::resolved(block)});
    QCOMPARE(needs.openedAs, QStringList{QFileInfo(block).path() + QStringLiteral("/" FBD_BLOCK_SONAME)});
#endif
}

// A library that spends its whole budget of looks (hundreds of names missing from many
// folders, each with variant folders to look in) before it names a library beside a
// module: what it could not look at is not told, in the run's shared memory of what was
// found, to the module that is looked at next.
void tst_LoadingNeeds::oneLibrarysBudget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path());
    Elf module;
    module.needed = QStringList{QStringLiteral("libbeside.so")};
    module.hasRunpath = true;
    module.runpath = QStringLiteral("$ORIGIN");
    QVERIFY(writeAt(root + QStringLiteral("/mod/libmodule.so"), build(module)));
    QVERIFY(writeAt(root + QStringLiteral("/mod/libbeside.so"), build(Elf())));
    Elf spender;
    QStringList folders{root + QStringLiteral("/mod")};
    for (int i = 0; i < 63; ++i) {
        const QString folder = root + QStringLiteral("/many/%1").arg(i);
        for (int variant = 0; variant < 16; ++variant)
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/glibc-hwcaps/v%1").arg(variant)));
        folders << folder;
    }
    spender.hasRpath = true;
    spender.rpath = folders.join(QLatin1Char(':'));
    for (int i = 0; i < 255; ++i)
        spender.needed << QStringLiteral("libmissing%1.so").arg(i);
    spender.needed << QStringLiteral("libbeside.so");
    QVERIFY(writeAt(root + QStringLiteral("/spender/libspender.so"), build(spender)));

    LoadingNeeds::Search s = LoadingNeeds::Search::ofThisProcess({});
    const LoadingNeeds::Search here = searchHere();
    s.libraryPath.clear();
    s.lib = here.lib;
    s.platform = here.platform;
    s.elfClass = here.elfClass;
    s.byteOrder = here.byteOrder;
    s.machine = here.machine;
    QVERIFY(s.known);
    LoadingNeeds::of(root + QStringLiteral("/spender/libspender.so"), s);
    QCOMPARE(LoadingNeeds::of(root + QStringLiteral("/mod/libmodule.so"), s).files,
             QStringList{root + QStringLiteral("/mod/libbeside.so")});
}

// A genuine stack: a module of forty libraries beside it, each needing the usual system
// libraries, found through a library path of six folders.  The names found nowhere are
// looked for again for every library that needs them; the library the last one needs
// beside it is still found.
void tst_LoadingNeeds::manyLibrariesWithinBudget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path());
    const QStringList system{QStringLiteral("libc.so.6"), QStringLiteral("libm.so.6"),
                             QStringLiteral("libstdc++.so.6"), QStringLiteral("libgcc_s.so.1"),
                             QStringLiteral("libQt5Core.so.5"), QStringLiteral("libQt5Gui.so.5"),
                             QStringLiteral("libQt5Widgets.so.5"), QStringLiteral("libQt5Network.so.5"),
                             QStringLiteral("libQt5Xml.so.5"), QStringLiteral("libQt5Sql.so.5"),
                             QStringLiteral("libpthread.so.0"), QStringLiteral("libdl.so.2"),
                             QStringLiteral("libz.so.1"), QStringLiteral("libssl.so.3"),
                             QStringLiteral("libcrypto.so.3")};
    Elf module;
    module.hasRunpath = true;
    module.runpath = QStringLiteral("$ORIGIN");
    module.needed = system;
    for (int i = 0; i < 40; ++i) {
        Elf library;
        library.hasRunpath = true;
        library.runpath = QStringLiteral("$ORIGIN");
        library.needed = system;
        if (i == 39)
            library.needed << QStringLiteral("libdeep.so");
        const QString name = QStringLiteral("lib%1.so").arg(i);
        module.needed << name;
        QVERIFY(writeAt(root + QStringLiteral("/mod/") + name, build(library)));
    }
    QVERIFY(writeAt(root + QStringLiteral("/mod/libdeep.so"), build(Elf())));
    QVERIFY(writeAt(root + QStringLiteral("/mod/libmodule.so"), build(module)));
    QStringList libraryPath;
    for (int i = 0; i < 6; ++i) {
        libraryPath << root + QStringLiteral("/sdk%1/lib").arg(i);
        QVERIFY(QDir().mkpath(libraryPath.last()));
    }
    LoadingNeeds::Search s = searchHere(libraryPath);
    const QStringList files = LoadingNeeds::of(root + QStringLiteral("/mod/libmodule.so"), s).files;
    QCOMPARE(files.size(), 41);
    QVERIFY(files.contains(root + QStringLiteral("/mod/libdeep.so")));
}

// One field of a sound module (which needs a library beside it) spoilt at a time: nothing
// is found, nothing read out of bounds (the sanitizer builds would say so).
void tst_LoadingNeeds::sameFileReadOnce_data()
{
    QTest::addColumn<QString>("second"); // how the second module is made from the first
    QTest::newRow("a hard link in another folder") << QStringLiteral("link");
    QTest::newRow("a copy in another folder") << QStringLiteral("copy");
    QTest::newRow("the same path, rewritten") << QStringLiteral("rewritten");
}

// What is read of a file is shared by every thread of a search and kept for the same
// file (device, inode, size, time): a second module that is the same file elsewhere
// finds the libraries of its own $ORIGIN, one rewritten since is read anew.
void tst_LoadingNeeds::sameFileReadOnce()
{
    QFETCH(QString, second);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path());
    Elf module;
    module.needed = QStringList{QStringLiteral("libdep.so")};
    module.hasRunpath = true;
    module.runpath = QStringLiteral("$ORIGIN/lib");
    for (const QString &folder : {QStringLiteral("a"), QStringLiteral("b")})
        QVERIFY(writeAt(root + QLatin1Char('/') + folder + QStringLiteral("/lib/libdep.so"), build(Elf())));
    QVERIFY(writeAt(root + QStringLiteral("/a/libmodule.so"), build(module)));
    LoadingNeeds::Search first = LoadingNeeds::Search::ofThisProcess({});
    first.libraryPath.clear();
    first.elfClass = 2;
    first.byteOrder = 1;
    first.machine = 62;
    QCOMPARE(LoadingNeeds::of(root + QStringLiteral("/a/libmodule.so"), first).files,
             QStringList{root + QStringLiteral("/a/lib/libdep.so")});
    QString other = root + QStringLiteral("/b/libmodule.so");
    QStringList expected{root + QStringLiteral("/b/lib/libdep.so")};
    if (second == QLatin1String("link")) {
        QVERIFY(::link(QFile::encodeName(root + QStringLiteral("/a/libmodule.so")).constData(),
                       QFile::encodeName(other).constData()) == 0);
    } else if (second == QLatin1String("copy")) {
        QVERIFY(QFile::copy(root + QStringLiteral("/a/libmodule.so"), other));
    } else {
        other = root + QStringLiteral("/a/libmodule.so");
        module.needed = QStringList{QStringLiteral("libother.so")};
        QVERIFY(writeAt(root + QStringLiteral("/a/lib/libother.so"), build(Elf())));
        QVERIFY(writeAt(other, build(module)));
        expected = QStringList{root + QStringLiteral("/a/lib/libother.so")};
    }
    QCOMPARE(LoadingNeeds::of(other, first.forAnotherThread()).files, expected);
}

void tst_LoadingNeeds::damaged_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("elfClass");
    QTest::addColumn<bool>("big");
    QTest::addColumn<bool>("finds"); // the sound file's own row
    const QStringList fields{"sound",           "empty",          "no ELF",          "cut in its header",
                             "class 3",         "byte order 0",   "type relocatable", "program headers outside",
                             "program header size", "many program headers", "dynamic outside",
                             "string table at no address", "string past the table", "string without its end",
                             "cut in its strings", "no string table"};
    for (const int elfClass : {2, 1}) {
        for (const bool big : {false, true}) {
            for (const QString &field : fields) {
                QTest::addRow("%d-bit %s, %s", elfClass == 2 ? 64 : 32, big ? "big" : "little",
                              qPrintable(field))
                    << field << elfClass << big << (field == QLatin1String("sound"));
            }
        }
    }
}

void tst_LoadingNeeds::damaged()
{
    QFETCH(QString, field);
    QFETCH(int, elfClass);
    QFETCH(bool, big);
    QFETCH(bool, finds);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path());
    Elf module, library;
    module.elfClass = library.elfClass = elfClass;
    module.big = library.big = big;
    module.needed << QStringLiteral("libdep.so.1");
    module.hasRunpath = true;
    module.runpath = QStringLiteral("$ORIGIN");
    Layout l;
    QByteArray bytes = build(module, &l);
    const bool wide = elfClass == 2;
    const int word = wide ? 8 : 4;
    const int strtabValue = l.dynamic + 2 * word * 2 + word; // after DT_NEEDED, DT_RUNPATH
    if (field == QLatin1String("empty"))
        bytes.clear();
    else if (field == QLatin1String("no ELF"))
        bytes[1] = 'X';
    else if (field == QLatin1String("cut in its header"))
        bytes.truncate(wide ? 40 : 30);
    else if (field == QLatin1String("class 3"))
        bytes[4] = 3;
    else if (field == QLatin1String("byte order 0"))
        bytes[5] = 0;
    else if (field == QLatin1String("type relocatable"))
        put(&bytes, 16, 1, 2, big);
    else if (field == QLatin1String("program headers outside"))
        put(&bytes, wide ? 32 : 28, quint64(bytes.size()) - 8, word, big);
    else if (field == QLatin1String("program header size"))
        put(&bytes, l.phentsizeAt, wide ? 32 : 56, 2, big);
    else if (field == QLatin1String("many program headers"))
        put(&bytes, l.phnumAt, 0xffff, 2, big);
    else if (field == QLatin1String("dynamic outside"))
        put(&bytes, l.dynamicAt + (wide ? 8 : 4), quint64(bytes.size()) + 16, word, big);
    else if (field == QLatin1String("string table at no address"))
        put(&bytes, strtabValue, 0x7fff0000, word, big);
    else if (field == QLatin1String("string past the table"))
        put(&bytes, l.dynamic + word, quint64(1) << 31, word, big); // DT_NEEDED's index
    else if (field == QLatin1String("string without its end"))
        put(&bytes, strtabValue + 2 * word, 5, word, big); // DT_STRSZ inside the first name
    else if (field == QLatin1String("cut in its strings"))
        bytes.truncate(l.strings + 4);
    else if (field == QLatin1String("no string table"))
        put(&bytes, strtabValue - word, 0x7ffffff0, word, big); // DT_STRTAB's tag made unknown
    QVERIFY(writeAt(root + QStringLiteral("/mod/libmodule.so"), bytes));
    QVERIFY(writeAt(root + QStringLiteral("/mod/libdep.so.1"), build(library)));
    LoadingNeeds::Search s = searchHere();
    s.elfClass = elfClass;
    s.byteOrder = big ? 2 : 1;
    const LoadingNeeds::Needs needs = LoadingNeeds::of(root + QStringLiteral("/mod/libmodule.so"), s);
    QCOMPARE(needs.files, finds ? QStringList{root + QStringLiteral("/mod/libdep.so.1")} : QStringList());
    QCOMPARE(needs.openedAs, QStringList());
}

// A real module cut at every length, and with bytes of its headers and dynamic section
// changed at random: whatever it finds is a file that is there, beside it.
void tst_LoadingNeeds::mangled()
{
#ifndef Q_OS_LINUX
    QSKIP("ELF libraries on Linux only");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = Paths::resolved(dir.path());
    const QByteArray module = readFile(QStringLiteral(FIXTURE_ORIGIN_DEP));
    const QString beside = root + QStringLiteral("/" FIXTURE_BESIDE_SONAME);
    QVERIFY(!module.isEmpty());
    QVERIFY(QFile::copy(QStringLiteral(FIXTURE_BESIDE_FILE), beside));
    const LoadingNeeds::Search s = LoadingNeeds::Search::ofThisProcess({QStringLiteral("/usr"), QStringLiteral("/lib")});
    const QString path = root + QStringLiteral("/libmodule.so");
    QVERIFY(writeFile(path, module));
    QCOMPARE(LoadingNeeds::of(path, s).files, QStringList{beside});
    const auto check = [&](const QByteArray &bytes) {
        if (!writeFile(path, bytes))
            return false;
        const QStringList files = LoadingNeeds::of(path, s).files;
        return files.isEmpty() || files == QStringList{beside};
    };
    for (int length = 0; length < module.size(); length += 61)
        QVERIFY2(check(module.left(length)), qPrintable(QString::number(length)));
    QRandomGenerator random(20240601);
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = module;
        for (int change = 0; change < 4; ++change)
            bytes[int(random.bounded(std::min(module.size(), 8192)))] = char(random.bounded(256));
        QVERIFY2(check(bytes), qPrintable(QString::number(round)));
    }
#endif
}

QTEST_GUILESS_MAIN(tst_LoadingNeeds)
#include "tst_loadingneeds.moc"
