// Blocks made and used on many threads at once, as an editor's worker threads may.

#include <cblock.h>

#include <QtCore/qcoreapplication.h>
#include <QtCore/qpluginloader.h>
#include <QtCore/qtranslator.h>
#include <QtTest/qtest.h>

#include <atomic>
#include <thread>
#include <vector>

// One test loads the module, then has eight threads make, query and delete blocks through the
// root's meta-object.
class tst_Threads : public QObject
{
    Q_OBJECT

private slots:
    void blocksOnEightThreads();
};

void tst_Threads::blocksOnEightThreads()
{
    QPluginLoader loader(QStringLiteral(FBD_MODULE_PATH));
    // The root block is taken on this thread only: the module does not lock around it.
    QObject *root = loader.instance();
    QVERIFY2(root, qPrintable(loader.errorString()));
    const QMetaObject *metaObject = root->metaObject();

    // Installed before the first thread starts and removed after the last is joined, so no block
    // looks up its name while the translators change.
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(FBD_TRANSLATIONS_DIR "/cmpleplugin_en.qm")));
    QCoreApplication::installTranslator(&translator);
    const QString translated = QStringLiteral("Less or equal (D)");

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The threads share the meta-object and the expected text, which they only read, and the
        // atomic counter; each block stays on the thread that made it.
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                QObject *object = metaObject->newInstance();
                // qt_metacast() returns a void pointer, so the cast to CBlock holds only for the
                // interface's own id.
                auto *block = object ? static_cast<CBlock *>(object->qt_metacast("FBD Interface/1.0"))
                                     : nullptr;
                // The null test comes first, as the rest dereferences both pointers; a block
                // failing several checks counts once.
                if (!block || object->qt_metacast("cmplePlugin") != object
                    || block->typeName() != QLatin1String("ltet") || block->showName() != translated
                    || block->property("_ShowName").toString() != translated)
                    ++failures;
                delete object;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(failures.load(), 0);
}

QTEST_GUILESS_MAIN(tst_Threads)
#include "tst_threads.moc"
