// The block class where a test must subclass it: the icon path follows typeName().

#include "cmpleplugin.h"

#include <QtTest/qtest.h>

class SubtypeBlock : public cmplePlugin
{
public:
    QString typeName() override { return QStringLiteral("subtype"); }
};

class UnknownTypeBlock : public cmplePlugin
{
public:
    QString typeName() override { return QStringLiteral("nothing-here"); }
};

class tst_CmpleBlock : public QObject
{
    Q_OBJECT

private slots:
    void iconFollowsTypeName_data();
    void iconFollowsTypeName();
    void constructionUsesOwnShowName();
};

void tst_CmpleBlock::iconFollowsTypeName_data()
{
    QTest::addColumn<QSharedPointer<CBlock>>("block");
    QTest::addColumn<QList<QSize>>("sizes");
    // The test's resources hold a 4x3 picture at ":/icon/ltet.png" and a 5x2 one at
    // ":/icon/subtype.png".
    QTest::newRow("ltet") << QSharedPointer<CBlock>(new cmplePlugin) << QList<QSize>{{4, 3}};
    QTest::newRow("subclass") << QSharedPointer<CBlock>(new SubtypeBlock) << QList<QSize>{{5, 2}};
    // An icon is made also where nothing is registered under the path.
    QTest::newRow("unregistered path") << QSharedPointer<CBlock>(new UnknownTypeBlock)
                                       << QList<QSize>{};
}

void tst_CmpleBlock::iconFollowsTypeName()
{
    QFETCH(QSharedPointer<CBlock>, block);
    QFETCH(QList<QSize>, sizes);
    QCOMPARE(block->icon().availableSizes(), sizes);
}

void tst_CmpleBlock::constructionUsesOwnShowName()
{
    class RenamedBlock : public cmplePlugin
    {
    public:
        QString showName() override { return QStringLiteral("renamed"); }
    };
    RenamedBlock block;
    QCOMPARE(block.property("_ShowName").toString(), QString::fromUtf8("小于等于(D)"));
    QCOMPARE(block.showName(), QStringLiteral("renamed"));
    QCOMPARE(block.typeName(), QStringLiteral("ltet"));
}

QTEST_MAIN(tst_CmpleBlock)
#include "tst_cmpleblock.moc"
