/*
 * Times two samples against each other in pairs and reduces the time ratios A/B to a median with
 * an interval, in two stages. measurePairs yields the ratios of one set; RatioSets::add keeps just
 * their median, and estimate() runs medianWithInterval again over those medians. A caller adds
 * sets until settled() returns true, then passes the result to formatRatio, judge or formatTarget.
 */
#include "pairedratio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

bool RatioInterval::within(double tolerance) const
{
    // The bounds are scaled from the median, so a zero or negative one is rejected: with a
    // negative median the two limits would swap sides.
    return hasInterval && median > 0 && lower >= median * (1 - tolerance)
        && upper <= median * (1 + tolerance);
}

bool medianIntervalRanks(int n, int *lower, int *upper)
{
    // The median lies below the j-th smallest value unless j or more values lie below
    // it, and each does with probability 1/2: the largest j with P(Bin(n, 1/2) <= j - 1)
    // <= 2.5 % gives [x(j), x(n + 1 - j)].  Summed in logarithms, which stay finite for
    // any n.
    const double alphaHalf = 0.025;
    // The logarithm of n! / 2^n, the factor shared by all terms of the sum.
    const double logAll = std::lgamma(n + 1.0) - n * std::log(2.0);
    double below = 0;   // P(Bin(n, 1/2) <= k)
    int j = 0;
    for (int k = 0; k < n / 2; ++k) {
        below += std::exp(logAll - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0));
        if (below > alphaHalf)
            break;
        // For n = 10 the sums are 0.001, 0.011 and 0.055, so j stops at 2 and the ranks are 2 and
        // 9. For n = 5 the first term, 1/32, is already too large and j stays 0.
        j = k + 1;
    }
    if (j < 1)
        return false;
    *lower = j;
    *upper = n + 1 - j;
    return true;
}

RatioInterval medianWithInterval(std::vector<double> values)
{
    RatioInterval result;
    const int n = int(values.size());
    result.values = n;
    if (n == 0)
        return result;
    std::sort(values.begin(), values.end());
    result.median = n % 2 ? values[size_t(n / 2)]
                          : (values[size_t(n / 2 - 1)] + values[size_t(n / 2)]) / 2;
    // These ranks survive when medianIntervalRanks returns false, since it then writes neither of
    // them.
    int lower = 1, upper = n;
    result.hasInterval = medianIntervalRanks(n, &lower, &upper);
    result.lower = values[size_t(lower - 1)];
    result.upper = values[size_t(upper - 1)];
    return result;
}

std::vector<double> measurePairs(const Sample &a, const Sample &b, int pairs, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::bernoulli_distribution aFirst(0.5);
    std::vector<double> ratios;
    ratios.reserve(size_t(std::max(0, pairs)));
    for (int i = 0; i < pairs; ++i) {
        double timeA = 0, timeB = 0;
        if (aFirst(random)) {
            timeA = a();
            timeB = b();
        } else {
            timeB = b();
            timeA = a();
        }
        // One failure discards the ratios already collected too, so a set is either complete or
        // empty.
        if (timeA <= 0 || timeB <= 0)
            return std::vector<double>();
        ratios.push_back(timeA / timeB);
    }
    return ratios;
}

void RatioSets::add(const std::vector<double> &ratios, double seconds)
{
    // A failed set still uses up the time budget, though it counts neither as a set nor as pairs.
    m_seconds += seconds;
    if (ratios.empty())
        return;
    m_medians.push_back(medianWithInterval(ratios).median);
    m_pairs += int(ratios.size());
}

bool RatioSets::settled(const PairSettings &settings) const
{
    // Tested first, so maxSets wins even where minSets is larger.
    if (sets() >= settings.maxSets)
        return true;
    if (sets() < settings.minSets)
        return false;
    return m_seconds >= settings.budgetSeconds || estimate().within(settings.tolerance);
}

std::string formatRatio(const RatioSets &ratio, double tolerance)
{
    const RatioInterval interval = ratio.estimate();
    char text[160];
    std::snprintf(text, sizeof text, "%.3f [%.3f, %.3f] (%d pair%s in %d set%s%s)",
                  interval.median, interval.lower, interval.upper, ratio.pairs(),
                  ratio.pairs() == 1 ? "" : "s", ratio.sets(), ratio.sets() == 1 ? "" : "s",
                  interval.within(tolerance) ? "" : ", wide");
    return text;
}

Verdict judge(const RatioInterval &interval, double target, bool orAt)
{
    const auto under = [&](double value) { return orAt ? value <= target : value < target; };
    // Comes before the median test: without an interval, even a median above the target is not
    // reported as missed.
    if (!interval.hasInterval)
        return Verdict::NotShown;
    if (!under(interval.median))
        return Verdict::Missed;
    // With target 2, a median of 1.9 and an upper end of 2.1 give NotShown; an upper end of
    // exactly 2 holds only with orAt.
    return under(interval.upper) ? Verdict::Holds : Verdict::NotShown;
}

std::string formatTarget(const RatioInterval &interval, double target, bool orAt)
{
    const Verdict verdict = judge(interval, target, orAt);
    // NotShown has two causes, so the missing interval is checked before the wording about the
    // upper end.
    const char *said = verdict == Verdict::Holds ? "holds"
        : verdict == Verdict::Missed             ? "missed"
        : !interval.hasInterval                  ? "not shown, no interval"
        : orAt                                   ? "not shown, the upper end is above it"
                                                 : "not shown, the upper end is not under it";
    char text[120];
    std::snprintf(text, sizeof text, "target ≤ %g: %s", target, said);
    return text;
}
