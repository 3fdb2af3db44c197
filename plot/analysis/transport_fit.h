// The one-dimensional advection–dispersion model fitted to a breakthrough curve by least
// squares, beside the moments: the flux concentration after an injection,
//     C(t) = A · x / √(4πDt³) · exp(−(x − vt)² / (4Dt)),
// which is A times the inverse Gaussian density of mean μ = x / v and shape λ = x² / (2D), so
// the same fit serves with a distance (v, D) and without one (μ and σ² = μ³ / λ, in time).
// The background under the curve is fitted with it, as a level and a drift. Levenberg–Marquardt
// from the moments; 95 % confidence intervals from the covariance s² (JᵀJ)⁻¹, s² = SSE / (n − 5).
// Plain C++; docs/breakthrough.md gives every formula.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "plot/analysis/breakthrough.h"

namespace breakthrough {

// The model's curve above background at `t` s after the injection. With `duration` > 0 the
// tracer went in at a constant rate for that long: the instantaneous curve convolved with it,
// A / t₀ · (F(t) − F(t − t₀)), F the inverse Gaussian distribution function.
struct TransportModel {
    double mean = 0;      // μ, s
    double shape = 0;     // λ = μ³ / σ², s
    double area = 0;      // A, the unit × s
    double duration = 0;  // t₀, s
    double at(double t) const;
    double variance() const { return mean * mean * mean / shape; }
};

// A figure and the half-width of its 95 % confidence interval: value ± halfWidth.
struct Estimate {
    double value = 0;
    double halfWidth = 0;
};

enum class FitProblem {
    None,
    TooFewRecords,  // fewer than kFitMinRecords records above background + 3 × noise
    NotConverged,   // no minimum within kFitMaxIterations steps, or one whose mean lies past
                    // ten times the records' span: no curve of this shape in the records
    Undetermined,   // at the minimum the figures cannot be told apart (JᵀJ singular)
};

inline constexpr size_t kFitMinRecords = 10;
inline constexpr int kFitMaxIterations = 100;

struct TransportFit {
    FitProblem problem = FitProblem::None;
    size_t records = 0;       // n, the records fitted: every record analysed
    size_t recordsAbove = 0;  // of those, above background + 3 × noise
    int iterations = 0;
    TransportModel model;
    // The background under the curve, b₀ + b₁ t, above the level of the analysis: the records
    // from the injection on tell it beside the curve, and its drift.
    double level = 0;  // b₀, the unit
    double drift = 0;  // b₁, the unit per s
    // Of the fitted parameters (ln μ, ln λ, ln A, b₀, b₁), s² (JᵀJ)⁻¹.
    std::array<std::array<double, 5>, 5> covariance{};
    double tQuantile = 0;  // Student's t at 97.5 % for n − 5 degrees of freedom
    double rms = 0;        // √(SSE / n)
    double explained = 0;  // 1 − SSE / Σ (C − C̄)², the share of the records' variance

    Estimate meanTime() const;         // μ, s
    Estimate variance() const;         // σ², s²
    Estimate deviation() const;        // σ, s
    Estimate area() const;             // A, the unit × s
    Estimate backgroundLevel() const;  // b₀
    Estimate backgroundDrift() const;  // b₁
    // The fitted records: curve and background, above the level of the analysis.
    double at(double t) const { return model.at(t) + level + drift * t; }
};

// Levenberg–Marquardt on the records from the start the moments give: μ₀ = t̄, σ₀² = σ²,
// A₀ = ∫C dt (those of an instantaneous injection, as `analyse` gives them); the model convolved
// with the injection's duration when it had one.
TransportFit fitTransport(const CurveRecords& records, const Curve& moments);

// Velocity, dispersion, dispersivity and Péclet number of the fit over `distance` m:
// v = x / μ, D = x² / (2λ) (= σ² v³ / (2x)), α = D / v, Pe = x v / D; in m/s, m²/s, m.
struct TransportEstimates {
    Estimate meanVelocity, dispersion, dispersivity, peclet;
};
TransportEstimates transportOf(const TransportFit& fit, double distance);
// Q · A in g, for A in µg/L · s and Q in L/s.
Estimate recoveredMass(const TransportFit& fit, double litresPerSecond);

// The standard errors of the moments that the records' noise makes (each record weighs in the
// trapezoids by its half-steps) and that of the background level they stand on (a median's).
struct MomentErrors {
    double meanTime = 0, variance = 0, area = 0;
};
MomentErrors momentErrors(const CurveRecords& records, const Curve& moments);

// Where the fit and the moments differ by more than 1.96 standard errors of their difference
// (the fit's and the moments' combined): the sign of moments − fit, or 0 where they agree.
struct Agreement {
    int meanTime = 0, variance = 0, area = 0;
    bool agree() const { return meanTime == 0 && variance == 0 && area == 0; }
};
Agreement agreementOf(const TransportFit& fit, const Curve& moments, const MomentErrors& errors);

// Student's t distribution: the quantile at `p` for `degrees` degrees of freedom.
double studentQuantile(double p, double degrees);

}  // namespace breakthrough
