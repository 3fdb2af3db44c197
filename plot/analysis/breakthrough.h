// The breakthrough curve of a tracer test: from the records of one tracer column and the time
// of the injection to background, first arrival, peak and the temporal moments of the curve,
// and from those, given the distance, the discharge and the mass injected, to velocities,
// dispersion and the mass recovered. Plain C++; docs/breakthrough.md gives every formula.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace breakthrough {

// Signal to concentration, C = (S − offset) × factor: a calibration's C = (S − W) × c / (L − W),
// a plain factor, or the file's own unit (offset 0, factor 1).
struct Conversion {
    double offset = 0;
    double factor = 1;
    double operator()(double signal) const { return (signal - offset) * factor; }
};

// Times in seconds since 2000-01-01 of the logger's clock, which keeps no time zone.
struct Window {
    int64_t injection = 0;
    int64_t end = 0;  // the last time analysed
};

// Where the background level came from.
enum class BackgroundFrom {
    BeforeInjection,  // the median of the records before the injection
    LowestOfCurve,    // no record before it: the median of the lowest 5 % of those analysed
    Given,            // a number the user gave
};

struct Background {
    double level = 0;
    double noise = 0;  // a robust standard deviation of the records around the level
    BackgroundFrom from = BackgroundFrom::BeforeInjection;
    size_t records = 0;  // the records level and noise were taken from
};

// Records farther apart than kGapFactor usual steps (the median step of the records analysed).
inline constexpr double kGapFactor = 10;
struct Gap {
    int64_t from = 0, to = 0;  // the records on either side
    // Touching or overlapping the curve: from the first arrival to the last record above
    // the threshold.
    bool insideCurve = false;
};

// Records above background by more than this many times the noise count as tracer.
inline constexpr double kThresholdNoises = 3;
// A first arrival is the first of this many records in a row above that threshold.
inline constexpr int kArrivalRecords = 3;

// What the curve itself gives; times in seconds after the injection, concentrations in the unit
// of the conversion (µg/L when converted to ppb), all above background.
struct Curve {
    Background background;
    size_t records = 0;    // records analysed, from the injection to the end
    double usualStep = 0;  // s
    double firstArrival = 0;
    double arrivalMeasured = 0;  // the concentration measured at the first arrival
    double peakTime = 0;
    double peak = 0;          // the highest concentration above background
    double peakMeasured = 0;  // the same record as measured, background included
    double area = 0;          // ∫ (C − background) dt, unit × s
    double meanTime = 0;      // t̄ = ∫ t (C − background) dt / area
    double variance = 0;      // σ² = ∫ (t − t̄)² (C − background) dt / area, s²
    std::vector<Gap> gaps;
    // The last kArrivalRecords records are all above the threshold: the curve had not come back
    // to background by the end, so its tail is missing and t̄, σ² and the area are too small.
    bool cutAtEnd = false;
};

// Why a column gives no curve.
enum class Problem {
    None,
    TooFewRecords,  // fewer than kArrivalRecords records from the injection to the end
    NoSignal,       // never kArrivalRecords records in a row above the threshold
    NoArea,         // the curve above background integrates to nothing (background too high)
};

// The curve, or the problem and the background it was found against.
struct Analysis {
    Problem problem = Problem::None;
    Background background;
    std::optional<Curve> curve;
};

// The curve of `signal` (one value per record of `time`, in time order) between the window's
// injection and end. The background is `given` when set, otherwise taken from the records.
// `fileStep` is the step the file writes its values in (0.01 for two decimals): each value,
// read as the float nearest to it, is rounded to that step again before it is converted, and
// the noise is never taken below that step, converted.
Analysis analyse(std::span<const int64_t> time, std::span<const float> signal,
                 const Conversion& conversion, const Window& window, std::optional<double> given,
                 double fileStep);

// Where the records' times go back, if they do: the record before and the record after.
struct Backstep {
    int64_t from = 0, to = 0;
};
std::optional<Backstep> firstBackstep(std::span<const int64_t> time);

// From the curve and the distance x (m) from the injection to the place measured: the mean
// velocity x / t̄ and the peak velocity x / t_peak (m/s), the longitudinal dispersion
// D = σ² v³ / (2x) (m²/s), the dispersivity D / v (m) and the Péclet number x v / D.
struct Transport {
    double meanVelocity = 0, peakVelocity = 0;
    double dispersion = 0, dispersivity = 0, peclet = 0;
};
Transport transportOf(const Curve& curve, double distance);

// The mass recovered (g) of a curve in µg/L at a discharge of `litresPerSecond`:
// Q × ∫C dt is in µg, 10⁻⁶ of a gram each.
double recoveredMass(const Curve& curve, double litresPerSecond);

}  // namespace breakthrough
