// The paired ratios of fbd-bench: the median's interval has the ranks and the coverage
// it claims, and the pairs go in random order and stop when they should.

#include "pairedratio.h"

#include <QtTest/qtest.h>

#include <cmath>
#include <random>

class tst_PairedRatio : public QObject
{
    Q_OBJECT

private slots:
    void ranks_data();
    void ranks();
    void coverage();
    void medianAndInterval_data();
    void medianAndInterval();
    void within_data();
    void within();
    void pairsInRandomOrder();
    void stopsOnceNarrow();
    void wideUntilMaxPairs();
    void failedSampleEndsTheRatio();
};

void tst_PairedRatio::ranks_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("lower");   // 0: no interval
    QTest::addColumn<int>("upper");
    // From the binomial distribution, summed exactly elsewhere.
    QTest::newRow("1") << 1 << 0 << 0;
    QTest::newRow("5") << 5 << 0 << 0;
    QTest::newRow("6") << 6 << 1 << 6;
    QTest::newRow("7") << 7 << 1 << 7;
    QTest::newRow("10") << 10 << 2 << 9;
    QTest::newRow("20") << 20 << 6 << 15;
    QTest::newRow("31") << 31 << 10 << 22;
    QTest::newRow("100") << 100 << 40 << 61;
    QTest::newRow("1000") << 1000 << 469 << 532;
}

void tst_PairedRatio::ranks()
{
    QFETCH(int, n);
    QFETCH(int, lower);
    QFETCH(int, upper);
    int gotLower = -1, gotUpper = -1;
    const bool has = medianIntervalRanks(n, &gotLower, &gotUpper);
    QCOMPARE(has, lower > 0);
    if (has) {
        QCOMPARE(gotLower, lower);
        QCOMPARE(gotUpper, upper);
    }
}

// Skewed values with a known median (1): the interval holds it as often as the ranks
// promise for 31 values (97.06 %), within what 4000 draws allow.
void tst_PairedRatio::coverage()
{
    std::mt19937_64 random(20240611);
    std::lognormal_distribution<double> skewed(0.0, 0.5);
    const int draws = 4000;
    int held = 0;
    for (int d = 0; d < draws; ++d) {
        std::vector<double> values(31);
        for (double &value : values)
            value = skewed(random);
        const RatioInterval interval = medianWithInterval(values);
        QVERIFY(interval.hasInterval);
        if (interval.lower <= 1.0 && 1.0 <= interval.upper)
            ++held;
    }
    // Four standard deviations of the count: 0.0027 × 4 of the draws.
    QVERIFY2(std::abs(double(held) / draws - 0.97055) < 0.011,
             qPrintable(QStringLiteral("held %1 of %2").arg(held).arg(draws)));
}

void tst_PairedRatio::medianAndInterval_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<double>("median");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<bool>("hasInterval");
    QTest::newRow("one") << QVector<double>{3} << 3.0 << 3.0 << 3.0 << false;
    QTest::newRow("even, below six") << QVector<double>{4, 1, 3, 2} << 2.5 << 1.0 << 4.0 << false;
    QTest::newRow("six, unsorted") << QVector<double>{6, 1, 5, 2, 4, 3} << 3.5 << 1.0 << 6.0 << true;
    // Ranks 2 and 9 of ten: the extremes stay outside.
    QTest::newRow("ten, an outlier")
        << QVector<double>{1.00, 1.03, 0.99, 1.01, 9.0, 1.02, 0.98, 1.04, 0.97, 1.05}
        << 1.015 << 0.98 << 1.05 << true;
}

void tst_PairedRatio::medianAndInterval()
{
    QFETCH(QVector<double>, values);
    QFETCH(double, median);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(bool, hasInterval);
    const RatioInterval interval = medianWithInterval(std::vector<double>(values.begin(), values.end()));
    QCOMPARE(interval.pairs, values.size());
    QCOMPARE(interval.median, median);
    QCOMPARE(interval.lower, lower);
    QCOMPARE(interval.upper, upper);
    QCOMPARE(interval.hasInterval, hasInterval);
}

void tst_PairedRatio::within_data()
{
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<bool>("hasInterval");
    QTest::addColumn<bool>("within");
    QTest::newRow("inside") << 0.99 << 1.01 << true << true;
    QTest::newRow("on both ends") << 0.98 << 1.02 << true << true;
    QTest::newRow("above") << 0.99 << 1.03 << true << false;
    QTest::newRow("below") << 0.97 << 1.01 << true << false;
    QTest::newRow("no interval") << 1.0 << 1.0 << false << false;
}

void tst_PairedRatio::within()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(bool, hasInterval);
    QFETCH(bool, within);
    RatioInterval interval;
    interval.median = 1.0;
    interval.lower = lower;
    interval.upper = upper;
    interval.hasInterval = hasInterval;
    interval.pairs = 50;
    QCOMPARE(interval.within(0.02 + 1e-12), within);
    const std::string line = formatRatioInterval(interval, 0.02 + 1e-12);
    QCOMPARE(QString::fromStdString(line).endsWith(QLatin1String("pairs, wide)")), !within);
}

// Each pair measures A once and B once; which comes first varies, and the ratio is A's
// over B's.
void tst_PairedRatio::pairsInRandomOrder()
{
    QString order;
    PairSettings settings;
    settings.minPairs = settings.maxPairs = 200;
    PairedRatio ratio([&] { order += QLatin1Char('a'); return 3.0; },
                      [&] { order += QLatin1Char('b'); return 2.0; }, settings, 7);
    const RatioInterval result = ratio.run();
    QCOMPARE(result.pairs, 200);
    QCOMPARE(result.median, 1.5);
    QCOMPARE(order.size(), 400);
    int aFirst = 0;
    for (int i = 0; i < order.size(); i += 2) {
        const QStringRef pair = order.midRef(i, 2);
        QVERIFY2(pair == QLatin1String("ab") || pair == QLatin1String("ba"), qPrintable(order));
        aFirst += pair == QLatin1String("ab");
    }
    // Fair coin: 200 tosses stay within 70 and 130 but with odds of one in 10^5.
    QVERIFY2(aFirst > 70 && aFirst < 130, qPrintable(QString::number(aFirst)));
}

// Steady times give a narrow interval at once: the ratio stops at its least number of
// pairs.
void tst_PairedRatio::stopsOnceNarrow()
{
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> jitter(0.999, 1.001);
    PairSettings settings;
    settings.minPairs = 30;
    settings.maxPairs = 10000;
    PairedRatio ratio([&] { return 1.2 * jitter(random); }, [&] { return jitter(random); },
                      settings, 3);
    const RatioInterval result = ratio.run();
    QCOMPARE(result.pairs, 30);
    QVERIFY(result.within(settings.tolerance));
    QVERIFY(result.lower <= 1.2 && result.upper >= 1.2);
}

// Times that vary by a factor of ten never give ±2 % in 300 pairs: all 300 are taken, and
// the result says it is wide.
void tst_PairedRatio::wideUntilMaxPairs()
{
    std::mt19937_64 random(2);
    std::uniform_real_distribution<double> noisy(1, 10);
    PairSettings settings;
    settings.minPairs = 30;
    settings.maxPairs = 300;
    PairedRatio ratio([&] { return noisy(random); }, [&] { return noisy(random); }, settings, 4);
    const RatioInterval result = ratio.run();
    QCOMPARE(result.pairs, 300);
    QCOMPARE(int(ratio.ratios().size()), 300);
    QVERIFY(!result.within(settings.tolerance));
    QVERIFY(QString::fromStdString(formatRatioInterval(result, settings.tolerance))
                .endsWith(QLatin1String("(300 pairs, wide)")));
}

void tst_PairedRatio::failedSampleEndsTheRatio()
{
    int calls = 0;
    PairSettings settings;
    settings.minPairs = 30;
    PairedRatio ratio([&] { return ++calls < 10 ? 1.0 : -1.0; }, [] { return 1.0; }, settings, 5);
    const RatioInterval result = ratio.run();
    QCOMPARE(result.pairs, 0);
    QCOMPARE(calls, 10);
}

QTEST_APPLESS_MAIN(tst_PairedRatio)
#include "tst_pairedratio.moc"
