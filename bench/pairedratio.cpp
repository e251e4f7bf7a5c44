#include "pairedratio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

bool RatioInterval::within(double tolerance) const
{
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
    const double logAll = std::lgamma(n + 1.0) - n * std::log(2.0);
    double below = 0;   // P(Bin(n, 1/2) <= k)
    int j = 0;
    for (int k = 0; k < n / 2; ++k) {
        below += std::exp(logAll - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0));
        if (below > alphaHalf)
            break;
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
    result.pairs = n;
    if (n == 0)
        return result;
    std::sort(values.begin(), values.end());
    result.median = n % 2 ? values[size_t(n / 2)]
                          : (values[size_t(n / 2 - 1)] + values[size_t(n / 2)]) / 2;
    int lower = 1, upper = n;
    result.hasInterval = medianIntervalRanks(n, &lower, &upper);
    result.lower = values[size_t(lower - 1)];
    result.upper = values[size_t(upper - 1)];
    return result;
}

std::string formatRatioInterval(const RatioInterval &ratio, double tolerance)
{
    char text[128];
    std::snprintf(text, sizeof text, "%.3f [%.3f, %.3f] (%d pair%s%s)", ratio.median,
                  ratio.lower, ratio.upper, ratio.pairs, ratio.pairs == 1 ? "" : "s",
                  ratio.within(tolerance) ? "" : ", wide");
    return text;
}

PairedRatio::PairedRatio(Sample a, Sample b, PairSettings settings, std::uint64_t seed)
    : m_a(std::move(a)), m_b(std::move(b)), m_settings(settings), m_seed(seed)
{
}

RatioInterval PairedRatio::run()
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(m_settings.budgetSeconds));
    std::mt19937_64 random(m_seed);
    std::bernoulli_distribution aFirst(0.5);
    m_ratios.clear();
    // The interval is looked at again once the pairs have grown by a twentieth: sorting
    // after every pair would cost more than many a measurement.
    size_t nextLook = size_t(std::max(1, m_settings.minPairs));
    while (m_ratios.size() < size_t(std::max(1, m_settings.maxPairs))) {
        double a = 0, b = 0;
        if (aFirst(random)) {
            a = m_a();
            b = m_b();
        } else {
            b = m_b();
            a = m_a();
        }
        if (a <= 0 || b <= 0) {
            m_ratios.clear();
            return RatioInterval();
        }
        m_ratios.push_back(a / b);
        if (m_ratios.size() >= size_t(std::max(1, m_settings.minPairs))
            && Clock::now() >= end)
            break;
        if (m_ratios.size() >= nextLook) {
            if (medianWithInterval(m_ratios).within(m_settings.tolerance))
                break;
            nextLook = m_ratios.size() + std::max<size_t>(1, m_ratios.size() / 20);
        }
    }
    return medianWithInterval(m_ratios);
}
