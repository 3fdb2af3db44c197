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
    // s the injection lasted, at a constant rate: the records' curve is that of an instantaneous
    // injection spread over it, whose mean it moves by t₀ / 2 and whose variance by t₀² / 12.
    double duration = 0;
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

// The standard error of the median of n records of normal noise σ is kMedianError · σ / √n
// (√(π/2), to four places).
inline constexpr double kMedianError = 1.2533;

// Records above background by more than this many times the noise count as tracer.
inline constexpr double kThresholdNoises = 3;
// A first arrival is the first of this many records in a row above that threshold.
inline constexpr int kArrivalRecords = 3;

// How the records end, after the curve's last peak: what tells a tail cut short by the end of
// the records from a background that moved.
enum class TailShape {
    Back,     // at background by the end
    Falling,  // above background and still falling: the tail is missing, t̄, σ² and area too small
    Rising,  // back down, then up again above background (a step or a drift up): too large
    Level,   // level above background to the end, neither falling nor rising
    Below,   // below background at the end (a step or a drift down): t̄, σ² and area too small
};

struct Tail {
    TailShape shape = TailShape::Back;
    double level = 0;  // the median of the last records, above background
    // s after the injection. Rising: where the records first stood at their lowest before the
    // rise; Level: where the level begins; Below: where the records went below background.
    double from = 0;
    double lowest = 0;  // Rising: the level at `from`, above background
};

// The tail is told by the medians of kTailBlocks blocks of the records after the last peak, each
// of at least kTailBlockRecords records; a change between them counts when it exceeds
// kTailNoises standard errors of a block's median.
inline constexpr int kTailBlocks = 10;
inline constexpr int kTailBlockRecords = 3;
inline constexpr double kTailNoises = 4;

// A peak, or the dip between two peaks: s after the injection, above background.
struct Extreme {
    double time = 0;
    double height = 0;
};

// A second peak counts when the curve, smoothed by a running median of kSmoothRecords records,
// falls by at least kPeakShare of the highest peak (and kPeakNoises noises) between the two.
inline constexpr int kSmoothRecords = 5;
inline constexpr double kPeakShare = 0.05;
inline constexpr double kPeakNoises = 10;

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
    // t̄ = ∫ t (C − background) dt / area and σ² = ∫ (t − t̄)² (C − background) dt / area, s²,
    // less t₀ / 2 and t₀² / 12 for an injection that lasted t₀: those of an instantaneous one.
    double meanTime = 0;
    double variance = 0;
    double injectionDuration = 0;  // t₀, s
    std::vector<Gap> gaps;
    Tail tail;
    // The curve had not come back to background by the end and was still falling: its tail is
    // missing, so t̄, σ² and the area are too small.
    bool cutAtEnd() const { return tail.shape == TailShape::Falling; }
    // Every peak of the smoothed curve, in time order, and the dip between each two.
    std::vector<Extreme> peaks, dips;
    // The records analysed begin this long after the injection (a logger started after it).
    double firstRecord = 0;
    // The first records already stand above the threshold: the curve began before them, its first
    // arrival is not seen.
    bool arrivalUnseen = false;
};

// Why a column gives no curve.
enum class Problem {
    None,
    TooFewRecords,  // fewer than kArrivalRecords records from the injection to the end
    NoSignal,       // never kArrivalRecords records in a row above the threshold
    NoArea,         // the curve above background integrates to nothing (background too high)
    NoVariance,     // its variance is not above 0: records after it lie far below background
    LongInjection,  // the injection lasted longer than the spread of the curve allows
};

// The curve, or the problem and the background it was found against. With NoVariance and
// LongInjection the curve stands but for its variance, which the moments cannot give.
struct Analysis {
    Problem problem = Problem::None;
    Background background;
    std::optional<Curve> curve;
    Tail tail;            // how the records end, once there is a signal
    double variance = 0;  // σ² of the records, s², before an injection's spread is taken off
};

// The records a curve is made of.
struct CurveRecords {
    std::vector<double> t;  // s after the injection
    std::vector<double> c;  // above background
};

// The curve of `signal` (one value per record of `time`, in time order) between the window's
// injection and end. The background is `given` when set, otherwise taken from the records. An
// injection before the first record is analysed from that record on.
// `fileStep` is the step the file writes its values in (0.01 for two decimals): each value,
// read as the float nearest to it, is rounded to that step again before it is converted, and
// the noise is never taken below that step, converted.
// `records`, when given, receives the records analysed as the curve takes them, for a fit.
Analysis analyse(std::span<const int64_t> time, std::span<const float> signal,
                 const Conversion& conversion, const Window& window, std::optional<double> given,
                 double fileStep, CurveRecords* records = nullptr);

// Where the records' times go back, if they do: the times of the record before and the record
// after, and how many records lie in time order before the step.
struct Backstep {
    int64_t from = 0, to = 0;
    size_t inOrder = 0;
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
