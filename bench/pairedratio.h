#ifndef PAIREDRATIO_H
#define PAIREDRATIO_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The median of a set of ratios with its 95 % confidence interval.  The interval comes
// from the order statistics of the median, which assume nothing of the ratios'
// distribution: on a shared machine it is skewed and has outliers.
struct RatioInterval
{
    double median = 0;
    double lower = 0;
    double upper = 0;
    int pairs = 0;
    // Below six values no two order statistics cover the median with 95 %; lower and
    // upper are then the smallest and the largest value.
    bool hasInterval = false;

    // The interval lies within median × (1 ± tolerance).
    bool within(double tolerance) const;
};

// The 1-based ranks (lower, upper) of the order statistics that cover the median of n
// values with at least 95 %, from the binomial distribution of the values below it.
// False, and no ranks, for n < 6.
bool medianIntervalRanks(int n, int *lower, int *upper);

RatioInterval medianWithInterval(std::vector<double> values);

// "1.004 [0.991, 1.018] (240 pairs)", with ", wide" while the interval is not within
// `tolerance`.
std::string formatRatioInterval(const RatioInterval &ratio, double tolerance);

struct PairSettings
{
    double tolerance = 0.02;     // stop once the interval is within ± this of the median
    double budgetSeconds = 20;   // or once this much time has gone
    int minPairs = 30;           // but never before this many pairs
    int maxPairs = 1000000;      // nor after this many
};

// A ratio A/B from pairs: each pair measures A once and B once, in random order, and
// gives A's time over B's; pairs go on until the settings stop them.  What slows the
// machine down for a while then slows both halves of a pair down alike.
class PairedRatio
{
public:
    // One measurement: its time (any unit, the same for A and B), or <= 0 where the
    // measurement failed, which ends the ratio.
    using Sample = std::function<double()>;

    PairedRatio(Sample a, Sample b, PairSettings settings, std::uint64_t seed);

    // Measures until the settings stop it; an empty result (0 pairs) when a sample failed.
    RatioInterval run();

    const std::vector<double> &ratios() const { return m_ratios; }

private:
    Sample m_a, m_b;
    PairSettings m_settings;
    std::uint64_t m_seed;
    std::vector<double> m_ratios;
};

#endif // PAIREDRATIO_H
