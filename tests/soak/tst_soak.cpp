// An editor that loads, uses and unloads the module for hours: nothing may pile up.

#include <cblock.h>

#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qpluginloader.h>
#include <QtTest/qtest.h>

#include <memory>
#include <vector>

#ifdef Q_OS_LINUX
#  include <unistd.h>
#endif

namespace {

// A snapshot of the process's resources; every field stays zero where usage() has no /proc to
// read.
struct Usage
{
    qint64 residentBytes = 0;
    int openFiles = 0;
    int mappedRegions = 0;
};

Usage usage()
{
    Usage u;
#ifdef Q_OS_LINUX
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = statm.readAll().split(' ');
        // The second statm field counts resident pages, so 2500 pages of 4096 bytes give 10240000.
        // A missing field reads as 0.
        u.residentBytes = fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
    }
    // Sockets and pipes appear as links without a real target, which QDir lists only with the
    // System filter. The still open statm is counted too, equally in both snapshots.
    u.openFiles = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly))
        u.mappedRegions = int(maps.readAll().count('\n'));
#endif
    return u;
}

const char iconPath[] = ":/icon/ltet.png";

// One editor session with the module; an empty string when all went as it should.
QString cycle(QPluginLoader &loader)
{
    if (!loader.load())
        return loader.errorString();
    if (loader.metaData().value(QLatin1String("IID")).toString()
        != QLatin1String("FBD Interface/1.0"))
        return QStringLiteral("metadata lost");
    auto *root = qobject_cast<CBlock *>(loader.instance());
    if (!root)
        return QStringLiteral("no root block");
    std::vector<std::unique_ptr<QObject>> blocks;
    for (int i = 0; i < 100; ++i) {
        // Goes through the root's runtime meta-object, so the module's own class is built; null
        // comes back if it has no invokable constructor without arguments.
        blocks.emplace_back(root->metaObject()->newInstance());
        if (!blocks.back())
            return QStringLiteral("no block created");
    }
    if (!QFile::exists(QLatin1String(iconPath)))
        return QStringLiteral("icon missing while loaded");
    // The blocks' destructors are module code, so they must run before the unload unmaps it.
    blocks.clear();
    // Deletes the root block, then unmaps the module.
    if (!loader.unload() || loader.isLoaded())
        return QStringLiteral("not unloaded");
    if (QFile::exists(QLatin1String(iconPath)))
        return QStringLiteral("icon left behind after unload");
    return QString();
}

} // namespace

class tst_Soak : public QObject
{
    Q_OBJECT

private slots:
    void thousandLoadCycles();
};

void tst_Soak::thousandLoadCycles()
{
    QPluginLoader loader(QStringLiteral(FBD_MODULE_PATH));
    // QPluginLoader sets PreventUnloadHint by default, which would keep the module mapped;
    // clearing the hints lets each unload be real.
    loader.setLoadHints(QLibrary::LoadHints());
    Usage warm;
    for (int i = 1; i <= 1000; ++i) {
        const QString failure = cycle(loader);
        if (!failure.isEmpty())
            QFAIL(qPrintable(QStringLiteral("cycle %1: %2").arg(i).arg(failure)));
        // One-off allocations and caches have settled by now, so later growth points to a leak per
        // cycle.
        if (i == 50)
            warm = usage();
    }
    const Usage end = usage();
    qInfo("after cycle 50: %lld bytes resident, %d files, %d regions; after 1000: %lld, %d, %d",
          warm.residentBytes, warm.openFiles, warm.mappedRegions,
          end.residentBytes, end.openFiles, end.mappedRegions);
#ifndef Q_OS_LINUX
    // The thousand cycles have already been checked by this point; only the comparison of zeros is
    // skipped.
    QSKIP("resident set, files and regions are read from /proc");
#endif
    QVERIFY(end.openFiles <= warm.openFiles);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory in quarantine and map their own regions as they
    // go; their leak checks stand in here.
    QSKIP("resident set and mappings are the sanitizer's under a sanitizer");
#endif
    QVERIFY(end.mappedRegions <= warm.mappedRegions);
    // Spread over the 950 cycles since the baseline, 2097152 bytes allow about 2207 per cycle, or
    // 22 per created block.
    QVERIFY2(end.residentBytes - warm.residentBytes <= 2 * 1024 * 1024,
             qPrintable(QStringLiteral("grew by %1 bytes").arg(end.residentBytes - warm.residentBytes)));
}

QTEST_MAIN(tst_Soak)
#include "tst_soak.moc"
