// Block construction when memory runs out: every heap allocation of one construction
// fails in turn, through each way the editor creates a block.  Each time the caller gets
// std::bad_alloc, no block and nothing allocated is left, and the next construction works.

#include "allocationfault.h"

#include <cblock.h>

#include <QtCore/qcoreapplication.h>
#include <QtCore/qlibrary.h>
#include <QtCore/qpluginloader.h>
#include <QtTest/qtest.h>

#include <functional>
#include <new>

using PluginInstance = QObject *(*)();

// The block whose constructor last set its "_ShowName", its last step: a block that was
// built whole.  Seen through the application's event filters, without allocating.
class CompletedBlock : public QObject
{
public:
    CompletedBlock() { QCoreApplication::instance()->installEventFilter(this); }
    QObject *last = nullptr;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::DynamicPropertyChange
            && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == "_ShowName")
            last = object;
        return false;
    }
};
using Construction = std::function<QObject *()>;
Q_DECLARE_METATYPE(Construction)

class tst_Exhaustion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyAllocationFails_data();
    void everyAllocationFails();

private:
    QPluginLoader m_loader{QStringLiteral(FBD_MODULE_PATH)};
    const QMetaObject *m_metaObject = nullptr;
    PluginInstance m_instance = nullptr;
};

void tst_Exhaustion::initTestCase()
{
    if (!AllocationFault::available())
        QSKIP("the allocator cannot be replaced here");
    m_loader.setLoadHints(QLibrary::LoadHints());
    QObject *root = m_loader.instance();
    QVERIFY2(root, qPrintable(m_loader.errorString()));
    m_metaObject = root->metaObject();
    // The root block goes: qt_plugin_instance must build a new one each time below.
    delete root;
    QLibrary library(QStringLiteral(FBD_MODULE_PATH));
    m_instance = reinterpret_cast<PluginInstance>(library.resolve("qt_plugin_instance"));
    QVERIFY(m_instance);
}

void tst_Exhaustion::cleanupTestCase()
{
    m_loader.unload();
}

void tst_Exhaustion::everyAllocationFails_data()
{
    QTest::addColumn<Construction>("construct");
    QTest::newRow("QMetaObject::newInstance") << Construction([this] {
        return m_metaObject->newInstance();
    });
    QTest::newRow("static meta-call") << Construction([this] {
        QObject *block = nullptr;
        void *args[] = {&block};
        m_metaObject->d.static_metacall(nullptr, QMetaObject::CreateInstance, 0, args);
        return block;
    });
    // Each block it returns is deleted again, so that every call builds a new root block.
    QTest::newRow("qt_plugin_instance") << Construction([this] { return m_instance(); });
}

void tst_Exhaustion::everyAllocationFails()
{
    QFETCH(Construction, construct);
    // Whatever Qt, and the unwinder on a first exception, set up on first use is set up
    // before anything is counted.
    for (int i = 0; i < 2; ++i)
        delete construct();
    AllocationFault::arm(0);
    try {
        delete construct();
    } catch (const std::bad_alloc &) {
    }
    AllocationFault::disarm();

    CompletedBlock completed;
    long failed = 0;
    for (;; ++failed) {
        QVERIFY2(failed < 1000, "a construction that never ends allocating");
        const std::size_t before = AllocationFault::bytesInUse();
        QObject *block = nullptr;
        bool badAlloc = false;
        completed.last = nullptr;
        AllocationFault::arm(failed);
        try {
            block = construct();
        } catch (const std::bad_alloc &) {
            badAlloc = true;
        }
        const bool failedOne = AllocationFault::disarm();
        QObject *orphan = badAlloc ? completed.last : nullptr;
        if (orphan) {
            // Qt's Q_PLUGIN_INSTANCE builds the root block first and then hands it to its
            // guard, a QPointer, which may allocate: when that fails, the finished block is
            // dropped on the floor.  Known, and deleted here so that the rest is measured.
            if (QByteArray(QTest::currentDataTag()) == "qt_plugin_instance")
                QEXPECT_FAIL("qt_plugin_instance", "Qt's generated qt_plugin_instance loses the "
                             "block when its guard cannot allocate", Continue);
            QVERIFY2(!orphan, "a whole block was built and lost");
            delete orphan;
        }
        const std::size_t after = AllocationFault::bytesInUse();
        if (!failedOne) {
            // Past the last allocation: the construction went through.
            QVERIFY(block && !badAlloc);
            QVERIFY(qobject_cast<CBlock *>(block));
            delete block;
            break;
        }
        const QByteArray which = "allocation " + QByteArray::number(qint64(failed));
        QVERIFY2(badAlloc, which + " failed and the caller got no std::bad_alloc");
        QVERIFY2(!block, which + " failed and a block came back all the same");
        QVERIFY2(after == before, which + " failed and left "
                                      + QByteArray::number(qint64(after) - qint64(before))
                                      + " bytes behind");
        QObject *next = construct();
        QVERIFY2(qobject_cast<CBlock *>(next), which + " failed, and the next construction too");
        delete next;
    }
    qInfo("%ld allocations, each failed once", failed);
    QVERIFY(failed > 0);
}

QTEST_GUILESS_MAIN(tst_Exhaustion)
#include "tst_exhaustion.moc"
