#ifndef PAIREDRATIO_H
#define PAIREDRATIO_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The median of a set of values with its 95 % confidence interval.  The interval comes
// from the order statistics of the median, which assume nothing of the values'
// distribution: on a shared machine it is skewed and has outliers.
struct RatioInterval
{
    double median = 0;
    double lower = 0;
    double upper = 0;
    int values = 0;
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

// One measurement: its time (any unit, the same for A and B), or <= 0 where it failed.
using Sample = std::function<double()>;

// `pairs` ratios A/B, each from A measured once and B once, in random order: what slows
// the machine down for a while slows both halves of a pair alike.  Empty when a
// measurement failed.
std::vector<double> measurePairs(const Sample &a, const Sample &b, int pairs, std::uint64_t seed);

struct PairSettings
{
    double tolerance = 0.02;     // settled once the interval is within ± this of the median
    double budgetSeconds = 25;   // or once its sets took this long
    int minSets = 12;            // but never before this many sets
    int maxSets = 100000;        // nor after this many
    int pairsPerSet = 10;
};

// A ratio from sets of pairs, each set measured in a process of its own at a time of its
// own.  Pairs of one set share what that process and that moment make of them (where the
// heap and the libraries lie, what else the machine runs), so the pairs are no
// independent draws and an interval from them alone is too narrow from one run to the
// next; the sets are.  The ratio is the median of the sets' medians of paired ratios,
// with the order statistics' interval over the sets.
class RatioSets
{
public:
    void add(const std::vector<double> &ratios, double seconds);

    RatioInterval estimate() const { return medianWithInterval(m_medians); }
    int sets() const { return int(m_medians.size()); }
    int pairs() const { return m_pairs; }
    double seconds() const { return m_seconds; }
    bool settled(const PairSettings &settings) const;

private:
    std::vector<double> m_medians;
    int m_pairs = 0;
    double m_seconds = 0;
};

// "1.004 [0.991, 1.018] (240 pairs in 24 sets)", with ", wide" while the interval is not
// within `tolerance`.
std::string formatRatio(const RatioSets &ratio, double tolerance);

// What a run shows of a target that a ratio is to stay under (`orAt`: at or under): it
// holds once the interval's upper end is under it, it is missed where the median is not,
// and otherwise, as without an interval, the run does not show it either way.
enum class Verdict { Holds, NotShown, Missed };
Verdict judge(const RatioInterval &interval, double target, bool orAt);

// "target ≤ 2: holds", "target ≤ 0.4: not shown, the upper end is above it".
std::string formatTarget(const RatioInterval &interval, double target, bool orAt);

#endif // PAIREDRATIO_H
