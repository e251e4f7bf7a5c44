// The paired ratios of fbd-bench: the median's interval has the ranks and the coverage
// it claims, the pairs go in random order, a ratio's sets stop when they should, and a
// target is judged by the interval's upper end and the median.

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
    void failedSampleEndsThePairs();
    void settled_data();
    void settled();
    void setMedians();
    void target_data();
    void target();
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
    QCOMPARE(interval.values, values.size());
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
    QCOMPARE(interval.within(0.02 + 1e-12), within);
}

// Each pair measures A once and B once; which comes first varies, and the ratio is A's
// over B's.
void tst_PairedRatio::pairsInRandomOrder()
{
    QString order;
    const std::vector<double> ratios = measurePairs([&] { order += QLatin1Char('a'); return 3.0; },
                                                    [&] { order += QLatin1Char('b'); return 2.0; },
                                                    200, 7);
    QCOMPARE(int(ratios.size()), 200);
    for (double ratio : ratios)
        QCOMPARE(ratio, 1.5);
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

void tst_PairedRatio::failedSampleEndsThePairs()
{
    int calls = 0;
    const std::vector<double> ratios = measurePairs([&] { return ++calls < 10 ? 1.0 : -1.0; },
                                                    [] { return 1.0; }, 30, 5);
    QVERIFY(ratios.empty());
    QCOMPARE(calls, 10);
}

// Sets of steady or of scattered ratios, added until settled: a narrow interval settles
// at the least number of sets, a wide one at the budget or at the most sets, and says so.
void tst_PairedRatio::settled_data()
{
    QTest::addColumn<double>("spread");          // each set's median: 1.2 × (1 ± spread)
    QTest::addColumn<double>("secondsPerSet");
    QTest::addColumn<int>("sets");               // when settled
    QTest::addColumn<bool>("wide");
    QTest::newRow("steady: the least sets") << 0.001 << 0.1 << 12 << false;
    QTest::newRow("scattered: to the budget") << 0.5 << 1.0 << 25 << true;
    QTest::newRow("scattered, quick: to the most sets") << 0.5 << 0.001 << 40 << true;
    QTest::newRow("budget spent early: still the least sets") << 0.5 << 100.0 << 12 << true;
}

void tst_PairedRatio::settled()
{
    QFETCH(double, spread);
    QFETCH(double, secondsPerSet);
    QFETCH(int, sets);
    QFETCH(bool, wide);
    PairSettings settings;
    settings.tolerance = 0.02;
    settings.budgetSeconds = 25;
    settings.minSets = 12;
    settings.maxSets = 40;
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> scatter(1 - spread, 1 + spread);
    RatioSets ratio;
    while (!ratio.settled(settings))
        ratio.add({1.2 * scatter(random), 1.2 * scatter(random), 1.2 * scatter(random)},
                  secondsPerSet);
    QCOMPARE(ratio.sets(), sets);
    QCOMPARE(ratio.pairs(), 3 * sets);
    QCOMPARE(ratio.estimate().within(settings.tolerance), !wide);
    const QString line = QString::fromStdString(formatRatio(ratio, settings.tolerance));
    QVERIFY2(line.endsWith(QStringLiteral("(%1 pairs in %2 sets%3)")
                               .arg(3 * sets).arg(sets).arg(wide ? ", wide" : "")),
             qPrintable(line));
}

// The ratio is the median of the sets' medians, not of all pairs together: a set with
// many pairs weighs no more than one with few, and a failed set adds only its time.
void tst_PairedRatio::setMedians()
{
    RatioSets ratio;
    ratio.add({1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, 1);
    ratio.add({2.0}, 1);
    ratio.add({3.0, 2.5}, 1);
    ratio.add({}, 4);
    QCOMPARE(ratio.sets(), 3);
    QCOMPARE(ratio.pairs(), 10);
    QCOMPARE(ratio.seconds(), 7.0);
    QCOMPARE(ratio.estimate().median, 2.0);
    QCOMPARE(ratio.estimate().values, 3);
    QVERIFY(!ratio.estimate().hasInterval);
}

Q_DECLARE_METATYPE(Verdict)

// A target holds only once the whole interval is under it (at or under, for `orAt`),
// is missed once the median is not, and is neither where the interval straddles it or
// there is none.
void tst_PairedRatio::target_data()
{
    QTest::addColumn<double>("median");
    QTest::addColumn<double>("upper");
    QTest::addColumn<bool>("hasInterval");
    QTest::addColumn<bool>("orAt");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QByteArray>("text");
    const double limit = 2.0;
    const QByteArray holds("target ≤ 2: holds"), missed("target ≤ 2: missed"),
        notUnder("target ≤ 2: not shown, the upper end is not under it"),
        above("target ≤ 2: not shown, the upper end is above it"),
        noInterval("target ≤ 2: not shown, no interval");
    QTest::newRow("under") << 1.8 << 1.9 << true << false << Verdict::Holds << holds;
    QTest::newRow("upper end at it") << 1.8 << limit << true << false << Verdict::NotShown
                                     << notUnder;
    QTest::newRow("upper end at it, or at") << 1.8 << limit << true << true << Verdict::Holds
                                            << holds;
    QTest::newRow("straddled, or at") << 1.9 << 2.1 << true << true << Verdict::NotShown << above;
    QTest::newRow("median at it") << limit << 2.1 << true << false << Verdict::Missed << missed;
    QTest::newRow("median at it, or at") << limit << 2.1 << true << true << Verdict::NotShown
                                         << above;
    QTest::newRow("median above") << 2.5 << 2.6 << true << true << Verdict::Missed << missed;
    QTest::newRow("no interval, far under") << 1.0 << 1.0 << false << false << Verdict::NotShown
                                            << noInterval;
    QTest::newRow("no interval, far above") << 3.0 << 3.0 << false << false << Verdict::NotShown
                                            << noInterval;
}

void tst_PairedRatio::target()
{
    QFETCH(double, median);
    QFETCH(double, upper);
    QFETCH(bool, hasInterval);
    QFETCH(bool, orAt);
    QFETCH(Verdict, verdict);
    QFETCH(QByteArray, text);
    RatioInterval interval;
    interval.median = median;
    interval.lower = hasInterval ? median - 0.1 : median;
    interval.upper = upper;
    interval.hasInterval = hasInterval;
    QCOMPARE(judge(interval, 2.0, orAt), verdict);
    QCOMPARE(QByteArray::fromStdString(formatTarget(interval, 2.0, orAt)), text);
}

QTEST_APPLESS_MAIN(tst_PairedRatio)
#include "tst_pairedratio.moc"
