#include "plot/analysis/transport_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace breakthrough {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kNormal975 = 1.959963984540054;  // the normal quantile at 97.5 %
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// exp(x²) erfc(x) for x ≥ 0, where erfc alone would underflow: its asymptotic series.
double scaledErfc(double x) {
    if (x < 26) return std::exp(x * x) * std::erfc(x);
    const double y = 1 / (x * x);
    return (1 - 0.5 * y * (1 - 1.5 * y * (1 - 2.5 * y * (1 - 3.5 * y)))) / (x * std::sqrt(kPi));
}

// The inverse Gaussian distribution function F at s > 0 and its derivatives by ln μ and ln λ:
// F = Φ(a) + e^(2λ/μ) Φ(−b), a = √(λ/s) (s/μ − 1), b = √(λ/s) (s/μ + 1). Its second term,
// E = e^(2λ/μ) Φ(−b) = ½ e^(−a²/2) erfcx(b/√2), is formed without e^(2λ/μ), which overflows
// for a Péclet number 2λ/μ above 700. ∂F/∂μ = −2λE/μ², ∂F/∂λ = −φ(a)/√(λs) + 2E/μ.
struct Distribution {
    double value = 0, byLnMean = 0, byLnShape = 0;
};

Distribution distributionAt(double s, double mean, double shape) {
    if (!(s > 0)) return {};
    const double root = std::sqrt(shape / s);
    const double a = root * (s / mean - 1), b = root * (s / mean + 1);
    const double gauss = std::exp(-a * a / 2);
    const double e = 0.5 * gauss * scaledErfc(b / kSqrt2);
    const double density = gauss / std::sqrt(2 * kPi);
    return {0.5 * std::erfc(-a / kSqrt2) + e, -2 * shape / mean * e,
            -density * root + 2 * shape / mean * e};
}

// The fitted parameters: p = (ln μ, ln λ, ln A, b₀, b₁), the curve's in logarithms, so that each
// stays above 0 and its column of the Jacobian has the size of the curve; the background under
// it b₀ + b₁ t, above the analysis's level.
constexpr int kParameters = 5;
using Parameters = std::array<double, kParameters>;
using Matrix = std::array<std::array<double, kParameters>, kParameters>;

// One pass over the records: the sum of squared residuals and the normal equations JᵀJ, Jᵀr,
// J = ∂model/∂p, r = C − model.
struct Pass {
    double sse = 0;
    Matrix jtj{};
    Parameters jtr{};
};

class LeastSquares {
  public:
    LeastSquares(const CurveRecords& records, double duration)
        : t_(records.t), c_(records.c), duration_(duration) {
        count_ = static_cast<double>(t_.size());
        for (double t : t_) sumT_ += t, sumT2_ += t * t;
        // What the instantaneous curve needs of each time, once: 1/t and t^(−3/2).
        if (duration_ > 0) return;
        inverse_.resize(t_.size());
        inverse15_.resize(t_.size());
        for (size_t i = 0; i < t_.size(); ++i) {
            inverse_[i] = t_[i] > 0 ? 1 / t_[i] : 0;
            inverse15_[i] = t_[i] > 0 ? inverse_[i] / std::sqrt(t_[i]) : 0;
        }
    }

    Pass pass(const Parameters& p) const {
        return duration_ > 0 ? convolvedPass(p) : instantaneousPass(p);
    }

  private:
    // The sums of one pass, each in a variable of its own so that they stay in registers: the
    // curve's three columns j of J against each other, against the background's columns 1 and t,
    // and against the residuals. The background's own sums (n, Σt, Σt²) are the same every pass.
    struct Sums {
        double sse = 0, r0 = 0, r1 = 0, r2 = 0, r3 = 0, r4 = 0;
        double j00 = 0, j10 = 0, j11 = 0, j20 = 0, j21 = 0, j22 = 0;
        double j0 = 0, j1 = 0, j2 = 0, j0t = 0, j1t = 0, j2t = 0;

        void add(double r, double a, double b, double c, double t) {
            sse += r * r;
            r0 += a * r, r1 += b * r, r2 += c * r, r3 += r, r4 += t * r;
            j00 += a * a, j10 += b * a, j11 += b * b, j20 += c * a, j21 += c * b, j22 += c * c;
            j0 += a, j1 += b, j2 += c, j0t += a * t, j1t += b * t, j2t += c * t;
        }
    };

    Pass passOf(const Sums& s) const {
        Pass out;
        out.sse = s.sse;
        out.jtr = {s.r0, s.r1, s.r2, s.r3, s.r4};
        out.jtj = {{{s.j00, s.j10, s.j20, s.j0, s.j0t},
                    {s.j10, s.j11, s.j21, s.j1, s.j1t},
                    {s.j20, s.j21, s.j22, s.j2, s.j2t},
                    {s.j0, s.j1, s.j2, count_, sumT_},
                    {s.j0t, s.j1t, s.j2t, sumT_, sumT2_}}};
        return out;
    }

    // C = A √(λ / (2π t³)) exp(−λ (t − μ)² / (2μ² t)); ∂C/∂ln μ = C λ (t − μ) / μ²,
    // ∂C/∂ln λ = C (½ − λ (t − μ)² / (2μ² t)), ∂C/∂ln A = C.
    Pass instantaneousPass(const Parameters& p) const {
        const double mean = std::exp(p[0]), shape = std::exp(p[1]), area = std::exp(p[2]);
        const double scale = area * std::sqrt(shape / (2 * kPi));
        const double q = shape / (2 * mean * mean), slope = shape / (mean * mean);
        Sums sums;
        for (size_t i = 0; i < t_.size(); ++i) {
            const double t = t_[i], d = t - mean;
            const double exponent = -q * d * d * inverse_[i];
            const double curve = t > 0 ? scale * inverse15_[i] * std::exp(exponent) : 0;
            sums.add(c_[i] - curve - p[3] - p[4] * t, curve * slope * d, curve * (0.5 + exponent),
                     curve, t);
        }
        return passOf(sums);
    }

    // C = A / t₀ (F(t) − F(t − t₀)), and its derivatives from those of F.
    Pass convolvedPass(const Parameters& p) const {
        const double mean = std::exp(p[0]), shape = std::exp(p[1]), area = std::exp(p[2]);
        const double scale = area / duration_;
        Sums sums;
        for (size_t i = 0; i < t_.size(); ++i) {
            const double t = t_[i];
            const Distribution now = distributionAt(t, mean, shape);
            const Distribution before = distributionAt(t - duration_, mean, shape);
            const double curve = scale * (now.value - before.value);
            sums.add(c_[i] - curve - p[3] - p[4] * t, scale * (now.byLnMean - before.byLnMean),
                     scale * (now.byLnShape - before.byLnShape), curve, t);
        }
        return passOf(sums);
    }

    const std::vector<double>& t_;
    const std::vector<double>& c_;
    double duration_;
    double count_ = 0, sumT_ = 0, sumT2_ = 0;
    std::vector<double> inverse_, inverse15_;
};

// The solution of M x = y for a symmetric positive definite M, by Cholesky on M scaled to unit
// diagonal (its columns differ in size by many orders); nothing when M is not.
std::optional<Parameters> solve(const Matrix& m, const Parameters& y) {
    Parameters scale;
    for (int a = 0; a < kParameters; ++a) {
        if (!(m[a][a] > 0) || !std::isfinite(m[a][a])) return std::nullopt;
        scale[a] = 1 / std::sqrt(m[a][a]);
    }
    Matrix l{};
    for (int a = 0; a < kParameters; ++a)
        for (int b = 0; b <= a; ++b) {
            double sum = m[a][b] * scale[a] * scale[b];
            for (int k = 0; k < b; ++k) sum -= l[a][k] * l[b][k];
            if (a == b) {
                if (!(sum > 1e-13)) return std::nullopt;
                l[a][a] = std::sqrt(sum);
            } else {
                l[a][b] = sum / l[b][b];
            }
        }
    Parameters x;
    for (int a = 0; a < kParameters; ++a) {
        double sum = y[a] * scale[a];
        for (int k = 0; k < a; ++k) sum -= l[a][k] * x[k];
        x[a] = sum / l[a][a];
    }
    for (int a = kParameters - 1; a >= 0; --a) {
        double sum = x[a];
        for (int k = a + 1; k < kParameters; ++k) sum -= l[k][a] * x[k];
        x[a] = sum / l[a][a];
    }
    for (int a = 0; a < kParameters; ++a) x[a] *= scale[a];
    return x;
}

std::optional<Matrix> inverse(const Matrix& m) {
    Matrix inv{};
    for (int column = 0; column < kParameters; ++column) {
        Parameters unit{};
        unit[column] = 1;
        const auto x = solve(m, unit);
        if (!x) return std::nullopt;
        for (int a = 0; a < kParameters; ++a) inv[a][column] = (*x)[a];
    }
    return inv;
}

// The half-width of the 95 % interval of a figure g(p), from its gradient by p: t · √(∇gᵀ C ∇g).
Estimate estimateOf(const TransportFit& fit, double value, const Parameters& gradient) {
    double variance = 0;
    for (int a = 0; a < kParameters; ++a)
        for (int b = 0; b < kParameters; ++b)
            variance += gradient[a] * fit.covariance[a][b] * gradient[b];
    return {value, fit.tQuantile * std::sqrt(std::max(variance, 0.0))};
}

// The regularized incomplete beta function I_x(a, b), by its continued fraction.
double continuedBeta(double a, double b, double x) {
    constexpr double tiny = 1e-300;
    const auto guard = [](double v) { return std::abs(v) < tiny ? tiny : v; };
    double c = 1, d = 1 / guard(1 - (a + b) * x / (a + 1)), h = d;
    for (int m = 1; m <= 1000; ++m) {
        const double m2 = 2.0 * m;
        double step = m * (b - m) * x / ((a - 1 + m2) * (a + m2));
        d = 1 / guard(1 + step * d);
        c = guard(1 + step / c);
        h *= d * c;
        step = -(a + m) * (a + b + m) * x / ((a + m2) * (a + 1 + m2));
        d = 1 / guard(1 + step * d);
        c = guard(1 + step / c);
        h *= d * c;
        if (std::abs(d * c - 1) < 1e-15) break;
    }
    return h;
}

double incompleteBeta(double a, double b, double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    if (x < (a + 1) / (a + b + 2)) return front * continuedBeta(a, b, x) / a;
    return 1 - front * continuedBeta(b, a, 1 - x) / b;
}

}  // namespace

double studentQuantile(double p, double degrees) {
    if (!(degrees > 0) || !(p > 0 && p < 1)) return kNaN;
    if (p < 0.5) return -studentQuantile(1 - p, degrees);
    // The upper tail beyond t is ½ I_{ν/(ν+t²)}(ν/2, ½); it falls as t grows.
    const auto tail = [&](double t) {
        return 0.5 * incompleteBeta(degrees / 2, 0.5, degrees / (degrees + t * t));
    };
    double low = 0, high = 1;
    while (tail(high) > 1 - p && high < 1e12) high *= 2;
    for (int i = 0; i < 200 && high - low > 1e-12 * high; ++i) {
        const double middle = (low + high) / 2;
        (tail(middle) > 1 - p ? low : high) = middle;
    }
    return (low + high) / 2;
}

double TransportModel::at(double t) const {
    if (duration > 0)
        return area / duration *
               (distributionAt(t, mean, shape).value -
                distributionAt(t - duration, mean, shape).value);
    if (!(t > 0)) return 0;
    const double d = t - mean;
    return area * std::sqrt(shape / (2 * kPi * t * t * t)) *
           std::exp(-shape * d * d / (2 * mean * mean * t));
}

Estimate TransportFit::meanTime() const {
    return estimateOf(*this, model.mean, {model.mean, 0, 0});
}

Estimate TransportFit::variance() const {
    const double v = model.variance();
    return estimateOf(*this, v, {3 * v, -v, 0});
}

Estimate TransportFit::deviation() const {
    const double s = std::sqrt(model.variance());
    return estimateOf(*this, s, {1.5 * s, -0.5 * s, 0});
}

Estimate TransportFit::area() const { return estimateOf(*this, model.area, {0, 0, model.area}); }

Estimate TransportFit::backgroundLevel() const { return estimateOf(*this, level, {0, 0, 0, 1, 0}); }

Estimate TransportFit::backgroundDrift() const { return estimateOf(*this, drift, {0, 0, 0, 0, 1}); }

TransportEstimates transportOf(const TransportFit& fit, double distance) {
    const double x = distance, mean = fit.model.mean, shape = fit.model.shape;
    const double v = x / mean, d = x * x / (2 * shape), alpha = d / v, peclet = 2 * shape / mean;
    return {estimateOf(fit, v, {-v, 0, 0}), estimateOf(fit, d, {0, -d, 0}),
            estimateOf(fit, alpha, {alpha, -alpha, 0}),
            estimateOf(fit, peclet, {-peclet, peclet, 0})};
}

Estimate recoveredMass(const TransportFit& fit, double litresPerSecond) {
    const double mass = litresPerSecond * fit.model.area * 1e-6;
    return estimateOf(fit, mass, {0, 0, mass});
}

namespace {

// Where the iterations start: the moments' curve, or where they give no variance (a noisy tail
// weighs in by (t − t̄)²) the width of the peak at half its height, σ ≈ width / 2.3548 as of a
// normal curve, with μ at the peak plus σ.
Parameters startOf(const CurveRecords& records, const Curve& moments) {
    const double mean = moments.meanTime, variance = moments.variance;
    if (mean > 0 && variance > 0)
        return {std::log(mean), std::log(mean * mean * mean / variance), std::log(moments.area), 0,
                0};
    const std::vector<double>& t = records.t;
    const std::vector<double>& c = records.c;
    const auto peak =
        static_cast<size_t>(std::lower_bound(t.begin(), t.end(), moments.peakTime) - t.begin());
    size_t from = peak, to = peak;
    while (from > 0 && c[from - 1] > moments.peak / 2) --from;
    while (to + 1 < c.size() && c[to + 1] > moments.peak / 2) ++to;
    const double sigma = std::max((t[to] - t[from]) / 2.3548, moments.usualStep);
    const double centre = std::max(moments.peakTime + sigma, 2 * sigma);
    return {std::log(centre), std::log(centre * centre * centre / (sigma * sigma)),
            std::log(moments.peak * sigma * std::sqrt(2 * kPi)), 0, 0};
}

bool converged(const Parameters& step, const Pass& now, double gain) {
    // A step of the curve's parameters is a share of each (they are logarithms); one of the
    // background's is measured by what it moves the records' fit, against the residuals' norm.
    double largest = std::max({std::abs(step[0]), std::abs(step[1]), std::abs(step[2])});
    const double norm = std::sqrt(now.sse);
    for (int a = 3; a < kParameters; ++a)
        largest = std::max(largest, std::abs(step[a]) * std::sqrt(now.jtj[a][a]) / (norm + 1e-300));
    return largest < 1e-9 || gain <= 1e-14 * now.sse;
}

// Levenberg–Marquardt, with Marquardt's scaling: (JᵀJ + d · diag JᵀJ) δ = Jᵀr, the damping d
// ten times less after a step that lowers the sum of squares and ten times more after one that
// does not.
struct Minimum {
    Parameters p{};
    Pass pass;
    int iterations = 0;
    bool converged = false;
};

Minimum minimise(const LeastSquares& problem, const Parameters& start) {
    Minimum m{start, problem.pass(start)};
    double damping = 1e-3;
    while (m.iterations < kFitMaxIterations && std::isfinite(m.pass.sse)) {
        Matrix damped = m.pass.jtj;
        for (int a = 0; a < kParameters; ++a) damped[a][a] *= 1 + damping;
        const auto step = solve(damped, m.pass.jtr);
        if (!step) return m;
        Parameters next = m.p;
        for (int a = 0; a < kParameters; ++a) next[a] += (*step)[a];
        const Pass tried = problem.pass(next);
        if (std::isfinite(tried.sse) && tried.sse <= m.pass.sse) {
            ++m.iterations;
            const double gain = m.pass.sse - tried.sse;
            m.p = next;
            m.pass = tried;
            damping = std::max(damping / 10, 1e-12);
            if (converged(*step, m.pass, gain)) {
                m.converged = true;
                return m;
            }
        } else if ((damping *= 10) > 1e12) {
            // No step, however short, lowers the sum: the minimum to the precision of doubles,
            // when the full step from here is negligible too.
            const auto newton = solve(m.pass.jtj, m.pass.jtr);
            m.converged = newton && converged(*newton, m.pass, 0);
            return m;
        }
    }
    return m;
}

}  // namespace

TransportFit fitTransport(const CurveRecords& records, const Curve& moments) {
    TransportFit fit;
    fit.records = records.t.size();
    fit.model.duration = moments.injectionDuration;
    const double threshold = kThresholdNoises * moments.background.noise;
    fit.recordsAbove = static_cast<size_t>(
        std::count_if(records.c.begin(), records.c.end(), [&](double c) { return c > threshold; }));
    if (fit.recordsAbove < kFitMinRecords || fit.records < kFitMinRecords + kParameters) {
        fit.problem = FitProblem::TooFewRecords;
        return fit;
    }
    const LeastSquares problem(records, moments.injectionDuration);
    const Minimum m = minimise(problem, startOf(records, moments));
    fit.iterations = m.iterations;
    fit.model.mean = std::exp(m.p[0]);
    fit.model.shape = std::exp(m.p[1]);
    fit.model.area = std::exp(m.p[2]);
    fit.level = m.p[3];
    fit.drift = m.p[4];
    // A minimum with the curve's mean far past the records is a curve running away from them.
    const bool beyond = !(fit.model.mean < 10 * records.t.back());
    if (!m.converged || beyond || !std::isfinite(fit.model.variance())) {
        fit.problem = FitProblem::NotConverged;
        return fit;
    }
    const auto inv = inverse(m.pass.jtj);
    if (!inv) {
        fit.problem = FitProblem::Undetermined;
        return fit;
    }
    const double degrees = static_cast<double>(fit.records - kParameters);
    const double s2 = m.pass.sse / degrees;
    for (int a = 0; a < kParameters; ++a)
        for (int b = 0; b < kParameters; ++b) fit.covariance[a][b] = s2 * (*inv)[a][b];
    // An inverse that overflowed, or a diagonal below 0 from rounding, gives no interval: the
    // records do not tell the figures apart.
    for (int a = 0; a < kParameters; ++a)
        for (int b = 0; b < kParameters; ++b)
            if (!std::isfinite(fit.covariance[a][b]) || fit.covariance[a][a] < 0) {
                fit.problem = FitProblem::Undetermined;
                return fit;
            }
    fit.tQuantile = studentQuantile(0.975, degrees);
    fit.rms = std::sqrt(m.pass.sse / static_cast<double>(fit.records));
    double mean = 0;
    for (double c : records.c) mean += c;
    mean /= static_cast<double>(records.c.size());
    double total = 0;
    for (double c : records.c) total += (c - mean) * (c - mean);
    fit.explained = total > 0 ? 1 - m.pass.sse / total : kNaN;
    return fit;
}

MomentErrors momentErrors(const CurveRecords& records, const Curve& moments) {
    const std::vector<double>& t = records.t;
    // The moments of the records themselves, before the injection's own spread was taken off.
    const double d0 = moments.injectionDuration;
    const double mean = moments.meanTime + d0 / 2, variance = moments.variance + d0 * d0 / 12;
    const double area = moments.area;
    // Each moment is a sum over the records, Σ wᵢ g(tᵢ) Cᵢ: the noise of each record enters by its
    // weight squared, an error of the background level by the weights' sum.
    double noiseArea = 0, noiseMean = 0, noiseVariance = 0;
    double levelArea = 0, levelMean = 0, levelVariance = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        // The record's weight in the trapezoids: half the steps on either side.
        const double w = ((i + 1 < t.size() ? t[i + 1] : t[i]) - (i > 0 ? t[i - 1] : t[i])) / 2;
        const double d = t[i] - mean, spread = d * d - variance;
        noiseArea += w * w, noiseMean += w * w * d * d, noiseVariance += w * w * spread * spread;
        levelArea += w, levelMean += w * d, levelVariance += w * spread;
    }
    const Background& b = moments.background;
    const double noise = b.noise;
    // The level's standard error: that of a median of the records it was taken from; a level the
    // user gave has none the records can tell.
    const double level = b.from == BackgroundFrom::Given || b.records == 0
                             ? 0
                             : kMedianError * noise / std::sqrt(static_cast<double>(b.records));
    return {std::hypot(noise * std::sqrt(noiseMean), level * levelMean) / area,
            std::hypot(noise * std::sqrt(noiseVariance), level * levelVariance) / area,
            std::hypot(noise * std::sqrt(noiseArea), level * levelArea)};
}

Agreement agreementOf(const TransportFit& fit, const Curve& moments, const MomentErrors& errors) {
    const auto compare = [&](double moment, const Estimate& fitted, double error) {
        const double fitError = fitted.halfWidth / fit.tQuantile;
        const double difference = moment - fitted.value;
        if (!(std::abs(difference) > kNormal975 * std::hypot(error, fitError))) return 0;
        return difference > 0 ? 1 : -1;
    };
    return {compare(moments.meanTime, fit.meanTime(), errors.meanTime),
            compare(moments.variance, fit.variance(), errors.variance),
            compare(moments.area, fit.area(), errors.area)};
}

}  // namespace breakthrough
