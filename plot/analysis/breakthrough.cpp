#include "plot/analysis/breakthrough.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "plot/core/large_buffer.h"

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
    return Backstep{*back, *std::next(back), static_cast<size_t>(back - time.begin()) + 1};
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

// The median of the kSmoothRecords records around each (fewer at the ends): a spike of one or two
// records is gone, the shape of the curve stays.
Values runningMedian(const Values& c) {
    constexpr size_t half = kSmoothRecords / 2;
    Values smooth(c.size());
    double window[kSmoothRecords];
    for (size_t i = 0; i < c.size(); ++i) {
        const size_t from = i < half ? 0 : i - half, to = std::min(c.size(), i + half + 1);
        std::copy(c.begin() + static_cast<std::ptrdiff_t>(from),
                  c.begin() + static_cast<std::ptrdiff_t>(to), window);
        const size_t n = to - from;
        std::nth_element(window, window + n / 2, window + n);
        smooth[i] = window[n / 2];
    }
    return smooth;
}

// The peaks and the dips between them, from the first arrival on: a peak counts once the curve
// has fallen below it by `drop`, a dip once it has risen above it by as much. A rise at the end
// that never falls again is no peak: it is the tail's to tell.
void peaksOf(const Records& r, size_t arrival, double drop, Curve& curve) {
    const Values smooth = runningMedian(r.c);
    bool rising = true;
    size_t extreme = arrival;
    for (size_t i = arrival; i < smooth.size(); ++i) {
        if (rising ? smooth[i] > smooth[extreme] : smooth[i] < smooth[extreme]) {
            extreme = i;
        } else if (std::abs(smooth[i] - smooth[extreme]) >= drop) {
            (rising ? curve.peaks : curve.dips).push_back({r.t[extreme], smooth[extreme]});
            rising = !rising;
            extreme = i;
        }
    }
    // A curve that never fell by `drop` has its one peak where it stood highest.
    if (curve.peaks.empty()) curve.peaks.push_back({r.t[extreme], smooth[extreme]});
    if (curve.dips.size() == curve.peaks.size()) curve.dips.pop_back();
}

// How the records end, from the medians of blocks of the records after the last peak (the last
// block ends with the last record).
Tail tailOf(const Records& r, size_t lastPeak, double noise) {
    const Values& c = r.c;
    const double threshold = kThresholdNoises * noise;
    Tail tail;
    const size_t after = c.size() - lastPeak;
    const size_t width =
        std::max<size_t>(kTailBlockRecords, after / static_cast<size_t>(kTailBlocks));
    const size_t blocks = after / width;
    if (blocks < 2) {
        // Too few records for blocks: the last kArrivalRecords tell.
        const auto last = c.end() - kArrivalRecords;
        tail.level = median(Values(last, c.end()));
        if (std::all_of(last, c.end(), [&](double v) { return v > threshold; }))
            tail.shape = TailShape::Falling;
        else if (std::all_of(last, c.end(), [&](double v) { return v < -threshold; }))
            tail.shape = TailShape::Below, tail.from = r.t[static_cast<size_t>(last - c.begin())];
        return tail;
    }
    // Block b (0 the earliest) holds the records [first(b), first(b) + width).
    const size_t start = c.size() - blocks * width;
    const auto first = [&](size_t b) { return start + b * width; };
    const auto middle = [&](size_t b) { return r.t[first(b) + (width - 1) / 2]; };
    Values level(blocks);
    for (size_t b = 0; b < blocks; ++b)
        level[b] = median(Values(c.begin() + static_cast<std::ptrdiff_t>(first(b)),
                                 c.begin() + static_cast<std::ptrdiff_t>(first(b) + width)));
    // The standard error of the median of `width` records, times kTailNoises.
    const double change =
        kTailNoises * kMedianError * noise / std::sqrt(static_cast<double>(width));
    const size_t last = blocks - 1;
    tail.level = level[last];
    if (tail.level > threshold) {
        const size_t lowest =
            static_cast<size_t>(std::min_element(level.begin(), level.end()) - level.begin());
        if (lowest < last && tail.level - level[lowest] > change) {
            // The first block at the lowest level: where the curve was over, or where the rise
            // outran its fall.
            size_t low = 0;
            while (level[low] > level[lowest] + change) ++low;
            tail.shape = TailShape::Rising;
            tail.from = middle(low);
            tail.lowest = level[low];
        } else if (level[last - 1] - tail.level > change ||
                   (last >= 2 && level[last - 2] - tail.level > change)) {
            tail.shape = TailShape::Falling;
        } else {
            size_t b = last;
            while (b > 0 && std::abs(level[b - 1] - tail.level) <= change) --b;
            tail.shape = TailShape::Level;
            tail.from = r.t[first(b)];
        }
    } else if (tail.level < -threshold) {
        size_t b = 0;
        while (!(level[b] < 0)) ++b;
        tail.shape = TailShape::Below;
        tail.from = middle(b);
    }
    return tail;
}

}  // namespace

Analysis analyse(std::span<const int64_t> time, std::span<const float> signal,
                 const Conversion& conversion, const Window& window, std::optional<double> given,
                 double fileStep, CurveRecords* records) {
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
    peaksOf(r, arrival, std::max(kPeakShare * curve.peak, kPeakNoises * background.noise), curve);
    const double lastPeak = curve.peaks.back().time;
    curve.tail = tailOf(
        r, static_cast<size_t>(std::lower_bound(r.t.begin(), r.t.end(), lastPeak) - r.t.begin()),
        background.noise);
    result.tail = curve.tail;
    const Moments m = momentsOf(r.t, c);
    if (!(m.area > 0)) {
        result.problem = Problem::NoArea;
        return result;
    }
    // A variance at or below 0 leaves the rest of the curve standing, for a fit.
    const double t0 = window.duration;
    if (!(m.variance > 0))
        result.problem = Problem::NoVariance;
    else if (!(m.variance - t0 * t0 / 12 > 0))
        result.problem = Problem::LongInjection;
    result.variance = m.variance;
    curve.area = m.area;
    curve.meanTime = m.mean - t0 / 2;
    curve.variance = m.variance - t0 * t0 / 12;
    curve.injectionDuration = t0;
    curve.usualStep = usualStepOf(r.t);
    size_t lastAbove = c.size() - 1;
    while (lastAbove > arrival && !(c[lastAbove] > threshold)) --lastAbove;
    curve.gaps = gapsOf(r, window.injection, curve.usualStep, arrival, lastAbove);
    curve.firstRecord = r.t.front();
    curve.arrivalUnseen = arrival == 0 && r.t.front() > 0;
    result.curve = std::move(curve);
    if (records != nullptr) {
        records->t.assign(r.t.begin(), r.t.end());
        records->c.assign(c.begin(), c.end());
    }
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
