#include "breakthrough.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "large_buffer.h"

namespace breakthrough {

namespace {

// A full card's records are some hundred thousand: their values are held where few page faults
// fill them, as the reader holds its columns.
using Values = std::vector<double, plot::LargeAllocator<double>>;

// The median absolute deviation times this is the standard deviation of normal noise.
constexpr double kMadToSigma = 1.482602218505602;

double median(Values values) {
    const size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half),
                     values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + half);
    return (lower + upper) / 2;
}

double madAround(const Values& values, double centre) {
    Values deviations;
    deviations.reserve(values.size());
    for (double v : values) deviations.push_back(std::abs(v - centre));
    return median(std::move(deviations));
}

// Level and noise of the records before the injection: their median and 1.4826 × their MAD.
Background beforeInjection(const Values& before) {
    const double level = median(before);
    return {level, kMadToSigma * madAround(before, level), BackgroundFrom::BeforeInjection,
            before.size()};
}

// With no record before the injection: the median of the lowest 5 % of the records analysed,
// and the noise from the differences of consecutive records (a curve changes slowly from one
// record to the next, noise does not): 1.4826 × their MAD / √2.
Background fromLowest(const Values& analysed) {
    Values sorted = analysed;
    const size_t lowest = std::max<size_t>(1, sorted.size() / 20);
    std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(lowest),
                      sorted.end());
    sorted.resize(lowest);
    Background b{median(sorted), 0, BackgroundFrom::LowestOfCurve, lowest};
    if (analysed.size() > 1) {
        Values steps;
        for (size_t i = 1; i < analysed.size(); ++i) steps.push_back(analysed[i] - analysed[i - 1]);
        b.noise = kMadToSigma * madAround(steps, median(steps)) / std::sqrt(2.0);
    }
    return b;
}

struct Moments {
    double area = 0, mean = 0, variance = 0;
};

// Trapezoids on the records' own times: every step, however long, is bridged by a straight
// line between its two records.
Moments momentsOf(const Values& t, const Values& c) {
    Moments m;
    double area = 0, first = 0;
    for (size_t i = 1; i < t.size(); ++i) {
        const double dt = t[i] - t[i - 1];
        area += dt * (c[i - 1] + c[i]) / 2;
        first += dt * (t[i - 1] * c[i - 1] + t[i] * c[i]) / 2;
    }
    m.area = area;
    if (!(m.area > 0)) return m;
    m.mean = first / m.area;
    double second = 0;  // about the mean, so no large terms cancel
    for (size_t i = 1; i < t.size(); ++i) {
        const double a = t[i - 1] - m.mean, b = t[i] - m.mean;
        second += (t[i] - t[i - 1]) * (a * a * c[i - 1] + b * b * c[i]) / 2;
    }
    m.variance = second / m.area;
    return m;
}

// The median of the steps between records that are not at the same time. A logger keeps few
// steps (its interval, now and then a pause), so runs of equal steps are sorted, not the steps.
double usualStepOf(const Values& t) {
    std::vector<std::pair<double, size_t>> runs;  // a step and how many times in a row
    size_t steps = 0;
    for (size_t i = 1; i < t.size(); ++i) {
        const double step = t[i] - t[i - 1];
        if (!(step > 0)) continue;
        ++steps;
        if (!runs.empty() && runs.back().first == step)
            ++runs.back().second;
        else
            runs.emplace_back(step, 1);
    }
    if (steps == 0) return 0;
    std::sort(runs.begin(), runs.end());
    // The steps of rank (steps - 1) / 2 and steps / 2, counted from 0: one step for an odd count.
    const auto ranked = [&](size_t rank) {
        size_t below = 0;
        for (const auto& [step, count] : runs) {
            below += count;
            if (rank < below) return step;
        }
        return runs.back().first;
    };
    return (ranked((steps - 1) / 2) + ranked(steps / 2)) / 2;
}

}  // namespace

std::optional<Backstep> firstBackstep(std::span<const int64_t> time) {
    const auto back =
        std::adjacent_find(time.begin(), time.end(), [](int64_t a, int64_t b) { return b < a; });
    if (back == time.end()) return std::nullopt;
    return Backstep{*back, *std::next(back)};
}

namespace {

// The records as the analysis takes them: converted, those before the injection apart, and
// from the injection to the end with their times. A value that is no number (a file may hold
// "nan") is no measurement and is left out.
struct Records {
    Values before;
    Values t;  // seconds after the injection
    Values c;  // concentration as measured, then above background
};

Records recordsOf(std::span<const int64_t> time, std::span<const float> signal,
                  const Conversion& conversion, const Window& window, double fileStep) {
    const double stepsPerUnit = std::round(1 / fileStep);
    const auto first = static_cast<size_t>(
        std::lower_bound(time.begin(), time.end(), window.injection) - time.begin());
    const auto last =
        static_cast<size_t>(std::upper_bound(time.begin() + static_cast<std::ptrdiff_t>(first),
                                             time.end(), window.end) -
                            time.begin());
    Records r;
    r.before.reserve(first);
    r.t.reserve(last - first);
    r.c.reserve(last - first);
    for (size_t i = 0; i < last; ++i) {
        const double steps = static_cast<double>(signal[i]) * stepsPerUnit;
        // No number, or none a file of two decimals holds.
        if (!(std::abs(steps) < 1e15)) continue;
        // Rounded half away from zero by a cast, which costs less than a call of the library.
        const auto whole = static_cast<int64_t>(steps + (steps < 0 ? -0.5 : 0.5));
        const double value = conversion(static_cast<double>(whole) / stepsPerUnit);
        if (!std::isfinite(value)) continue;
        if (i < first) {
            r.before.push_back(value);
            continue;
        }
        r.t.push_back(static_cast<double>(time[i] - window.injection));
        r.c.push_back(value);
    }
    return r;
}

// The first of kArrivalRecords records in a row above the threshold, or c.size().
size_t arrivalOf(const Values& c, double threshold) {
    size_t run = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        run = c[i] > threshold ? run + 1 : 0;
        if (run == static_cast<size_t>(kArrivalRecords)) return i + 1 - run;
    }
    return c.size();
}

std::vector<Gap> gapsOf(const Records& r, int64_t injection, double usualStep, size_t arrival,
                        size_t lastAbove) {
    const auto at = [&](size_t i) { return injection + static_cast<int64_t>(r.t[i]); };
    std::vector<Gap> gaps;
    for (size_t i = 1; i < r.t.size(); ++i)
        if (r.t[i] - r.t[i - 1] > kGapFactor * usualStep)
            gaps.push_back({at(i - 1), at(i), i >= arrival && i - 1 <= lastAbove});
    return gaps;
}

}  // namespace

Analysis analyse(std::span<const int64_t> time, std::span<const float> signal,
                 const Conversion& conversion, const Window& window, std::optional<double> given,
                 double fileStep) {
    Records r = recordsOf(time, signal, conversion, window, fileStep);
    Analysis result;
    if (r.t.empty()) {
        result.problem = Problem::TooFewRecords;
        return result;
    }
    Background& background = result.background;
    background = r.before.empty() ? fromLowest(r.c) : beforeInjection(r.before);
    if (given) {
        background.level = *given;
        background.from = BackgroundFrom::Given;
    }
    background.noise = std::max(background.noise, fileStep * std::abs(conversion.factor));
    if (r.t.size() < static_cast<size_t>(kArrivalRecords)) {
        result.problem = Problem::TooFewRecords;
        return result;
    }
    const double level = background.level;
    Values& c = r.c;
    for (double& v : c) v -= level;

    const double threshold = kThresholdNoises * background.noise;
    const size_t arrival = arrivalOf(c, threshold);
    if (arrival == c.size()) {
        result.problem = Problem::NoSignal;
        return result;
    }
    const Moments m = momentsOf(r.t, c);
    if (!(m.area > 0) || !(m.variance > 0)) {
        result.problem = Problem::NoArea;
        return result;
    }
    Curve curve;
    curve.background = background;
    curve.records = r.t.size();
    curve.firstArrival = r.t[arrival];
    curve.arrivalMeasured = c[arrival] + level;
    // From the first arrival on: a spike before it is no part of the curve.
    const auto peak = static_cast<size_t>(
        std::max_element(c.begin() + static_cast<std::ptrdiff_t>(arrival), c.end()) - c.begin());
    curve.peakTime = r.t[peak];
    curve.peak = c[peak];
    curve.peakMeasured = c[peak] + level;
    curve.area = m.area;
    curve.meanTime = m.mean;
    curve.variance = m.variance;
    curve.usualStep = usualStepOf(r.t);
    size_t lastAbove = c.size() - 1;
    while (lastAbove > arrival && !(c[lastAbove] > threshold)) --lastAbove;
    curve.gaps = gapsOf(r, window.injection, curve.usualStep, arrival, lastAbove);
    curve.cutAtEnd = std::all_of(c.end() - kArrivalRecords, c.end(),
                                 [threshold](double v) { return v > threshold; });
    result.curve = std::move(curve);
    return result;
}

Transport transportOf(const Curve& curve, double distance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Transport r;
    r.meanVelocity = curve.meanTime > 0 ? distance / curve.meanTime : nan;
    r.peakVelocity = curve.peakTime > 0 ? distance / curve.peakTime : nan;
    const double v = r.meanVelocity;
    r.dispersion = curve.variance * v * v * v / (2 * distance);
    r.dispersivity = r.dispersion / v;
    r.peclet = distance * v / r.dispersion;
    return r;
}

double recoveredMass(const Curve& curve, double litresPerSecond) {
    return litresPerSecond * curve.area * 1e-6;
}

}  // namespace breakthrough
