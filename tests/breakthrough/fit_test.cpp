// The transport fit against curves of known answer: the advection–dispersion curves the
// breakthrough tests are made of, with normal noise of 1 % and 5 % of the peak, a tail cut short
// and a drifting background, 100 noisy draws each. And the pieces it is made of, each against
// what is known of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "plot/analysis/transport_fit.h"
#include "tests/fixtures/tracer_fixtures.h"

namespace {

namespace bt = breakthrough;
using fixtures::AdvectionDispersion;

constexpr double kHour = 3600;

// A day of background before the injection and `hours` after it, a record every five minutes,
// the curve plus a background of 0.5 ppb drifting by `drift` ppb an hour from the injection,
// and normal noise of `noise` ppb.
struct Draw {
    std::vector<int64_t> time;
    std::vector<float> value;
    bt::Window window;
};

Draw drawOf(const AdvectionDispersion& curve, double noise, double hours, double drift,
            unsigned seed, const std::function<double(double)>& shape = nullptr) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0, noise);
    Draw d;
    const int64_t injection = 800000000;
    for (int64_t t = -24 * 3600; t <= static_cast<int64_t>(hours * kHour); t += 300) {
        const double after = static_cast<double>(t);
        const double c = (shape ? shape(after) : curve.at(after)) + 0.5 +
                         (t > 0 ? drift * after / kHour : 0) + normal(random);
        d.time.push_back(injection + t);
        d.value.push_back(static_cast<float>(c));
    }
    d.window = {injection, d.time.back()};
    return d;
}

struct Fitted {
    bt::Analysis analysis;
    bt::CurveRecords records;
    bt::TransportFit fit;
};

Fitted fitOf(const Draw& d) {
    Fitted f;
    f.analysis = bt::analyse(d.time, d.value, {}, d.window, std::nullopt, 0.01, &f.records);
    if (f.analysis.curve) f.fit = bt::fitTransport(f.records, *f.analysis.curve);
    return f;
}

TEST(TransportFit, NoisyCurvesGiveVWithinOnePercentDWithinFiveAndIntervalsThatHoldThem) {
    const AdvectionDispersion curve;  // v 50 m/h, D 500 m²/h over 1000 m, a peak of 400 ppb
    const double peak = curve.at(curve.peakTime());
    const struct {
        const char* name;
        double noise;  // share of the peak
        double hours;  // of records after the injection
        double drift;  // ppb an hour
    } cases[] = {
        {"1 % noise", 0.01, 48, 0},
        {"5 % noise", 0.05, 48, 0},
        {"1 % noise, the tail cut at 24 h (a third of the peak)", 0.01, 24, 0},
        {"1 % noise, the background drifting up 0.05 ppb an hour", 0.01, 48, 0.05},
        {"1 % noise, the background drifting down 0.05 ppb an hour", 0.01, 48, -0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int velocityHeld = 0, dispersionHeld = 0;
        double worstVelocity = 0, worstDispersion = 0, widthD = 0;
        int iterations = 0;
        for (unsigned seed = 1; seed <= 100; ++seed) {
            const Fitted f = fitOf(drawOf(curve, c.noise * peak, c.hours, c.drift, seed));
            ASSERT_TRUE(f.analysis.curve) << seed;
            ASSERT_EQ(f.fit.problem, bt::FitProblem::None) << seed;
            const bt::TransportEstimates e = bt::transportOf(f.fit, curve.distance);
            const double dv = e.meanVelocity.value - curve.velocity;
            const double dd = e.dispersion.value - curve.dispersion;
            worstVelocity = std::max(worstVelocity, std::abs(dv) / curve.velocity);
            worstDispersion = std::max(worstDispersion, std::abs(dd) / curve.dispersion);
            velocityHeld += std::abs(dv) <= e.meanVelocity.halfWidth;
            dispersionHeld += std::abs(dd) <= e.dispersion.halfWidth;
            widthD += e.dispersion.halfWidth / curve.dispersion / 100;
            iterations = std::max(iterations, f.fit.iterations);
        }
        EXPECT_LT(worstVelocity, 0.01);
        EXPECT_LT(worstDispersion, 0.05);
        EXPECT_GE(velocityHeld, 90);
        EXPECT_GE(dispersionHeld, 90);
        std::printf(
            "%-60s v within %.3f %%, D within %.3f %%; intervals hold v %d, D %d of 100; mean D "
            "half-width %.2f %%, iterations %d\n",
            c.name, 100 * worstVelocity, 100 * worstDispersion, velocityHeld, dispersionHeld,
            100 * widthD, iterations);
    }
}

TEST(TransportFit, OnACutTailTheFitsDispersionHoldsWhereTheMomentsFail) {
    // The records end at 24 h, the curve still at a third of its peak.
    const AdvectionDispersion curve;
    const Fitted f = fitOf(drawOf(curve, 0.01 * curve.at(curve.peakTime()), 24, 0, 1));
    ASSERT_TRUE(f.analysis.curve);
    ASSERT_EQ(f.fit.problem, bt::FitProblem::None);
    EXPECT_EQ(f.analysis.curve->tail.shape, bt::TailShape::Falling);
    const double fitted = bt::transportOf(f.fit, curve.distance).dispersion.value;
    const double moments = bt::transportOf(*f.analysis.curve, curve.distance).dispersion;
    EXPECT_NEAR(fitted, curve.dispersion, 0.1 * curve.dispersion);
    EXPECT_GT(std::abs(moments - curve.dispersion), 0.1 * curve.dispersion);
    // The moments lie below the fit by more than their uncertainties: the tail is missing.
    const bt::Agreement a =
        bt::agreementOf(f.fit, *f.analysis.curve, bt::momentErrors(f.records, *f.analysis.curve));
    EXPECT_EQ(a.variance, -1);
    std::printf("cut at 24 h: D %.1f m²/h by the fit, %.1f m²/h by the moments, %.1f m²/h known\n",
                fitted * kHour, moments * kHour, curve.dispersion * kHour);
}

TEST(TransportFit, FitAndMomentsAgreeOnOneCurveAndNotOnTwoFlowPaths) {
    const AdvectionDispersion curve;
    AdvectionDispersion slow;
    slow.velocity = 25.0 / 3600, slow.mass = 300;  // a second path with a third of the tracer
    int agree = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const Fitted f = fitOf(drawOf(curve, 0.01 * curve.at(curve.peakTime()), 48, 0, seed));
        agree += bt::agreementOf(f.fit, *f.analysis.curve,
                                 bt::momentErrors(f.records, *f.analysis.curve))
                     .agree();
    }
    EXPECT_GE(agree, 17);
    const Fitted two =
        fitOf(drawOf(curve, 0.4, 72, 0, 1, [&](double t) { return curve.at(t) + slow.at(t); }));
    ASSERT_EQ(two.fit.problem, bt::FitProblem::None);
    const bt::Agreement a = bt::agreementOf(two.fit, *two.analysis.curve,
                                            bt::momentErrors(two.records, *two.analysis.curve));
    EXPECT_EQ(a.variance, 1);  // the moments take in the second path; the fit follows the first
    EXPECT_EQ(a.meanTime, 1);
}

TEST(TransportFit, ALongInjectionIsConvolvedAndTheMomentsLoseItsHalfAndTwelfth) {
    // Six hours at a constant rate: the records' curve is the instantaneous one averaged over the
    // six hours before each time.
    const AdvectionDispersion curve;
    const double t0 = 6 * kHour;
    const auto spread = [&](double t) {
        double sum = 0;
        constexpr int kSteps = 600;
        for (int k = 0; k < kSteps; ++k) sum += curve.at(t - (k + 0.5) * t0 / kSteps);
        return sum / kSteps;
    };
    // The model is that convolution (to the midpoint sum's precision): at each time the mean of
    // the instantaneous curve over the injection before it, of area A, mean μ + t₀ / 2 and
    // variance σ² + t₀² / 12.
    const double shape = curve.meanTime() * curve.meanTime() * curve.meanTime() / curve.variance();
    const bt::TransportModel m{curve.meanTime(), shape, curve.area(), t0};
    for (double hours : {16.0, 24.0, 30.0})
        EXPECT_NEAR(m.at(hours * kHour), spread(hours * kHour), 1e-5 * spread(hours * kHour))
            << hours;
    double area = 0, first = 0, second = 0;
    for (double t = 0; t < 200 * kHour; t += 30) area += 30 * m.at(t), first += 30 * t * m.at(t);
    const double mean = first / area;
    for (double t = 0; t < 200 * kHour; t += 30) second += 30 * (t - mean) * (t - mean) * m.at(t);
    EXPECT_NEAR(area, curve.area(), curve.area() * 1e-6);
    EXPECT_NEAR(mean, curve.meanTime() + t0 / 2, 1);
    EXPECT_NEAR(second / area, curve.variance() + t0 * t0 / 12, curve.variance() * 1e-4);

    // With little noise, the moments less t₀ / 2 and t₀² / 12 are the instantaneous curve's.
    Draw quiet = drawOf(curve, 0.05, 60, 0, 1, spread);
    quiet.window.duration = t0;
    const bt::Analysis a =
        bt::analyse(quiet.time, quiet.value, {}, quiet.window, std::nullopt, 0.01);
    ASSERT_TRUE(a.curve);
    EXPECT_NEAR(a.curve->meanTime, curve.meanTime(), 0.002 * curve.meanTime());
    EXPECT_NEAR(a.curve->variance, curve.variance(), 0.01 * curve.variance());
    // With 1 % noise, the fit of the convolved model holds v and D in its intervals.
    Draw noisy = drawOf(curve, 4, 60, 0, 1, spread);
    noisy.window.duration = t0;
    const Fitted f = fitOf(noisy);
    ASSERT_EQ(f.fit.problem, bt::FitProblem::None);
    const bt::TransportEstimates e = bt::transportOf(f.fit, curve.distance);
    EXPECT_NEAR(e.meanVelocity.value, curve.velocity, e.meanVelocity.halfWidth);
    EXPECT_NEAR(e.dispersion.value, curve.dispersion, e.dispersion.halfWidth);
}

TEST(TransportFit, TooFewRecordsAboveBackgroundAreSaidAndNoFitIsMade) {
    // A bump of five records above the threshold.
    const AdvectionDispersion curve;
    Draw d = drawOf(curve, 0.05, 48, 0, 1,
                    [](double t) { return t > 10 * kHour && t < 10 * kHour + 1500 ? 2.0 : 0.0; });
    const Fitted f = fitOf(d);
    ASSERT_TRUE(f.analysis.curve);
    EXPECT_EQ(f.fit.problem, bt::FitProblem::TooFewRecords);
    EXPECT_LT(f.fit.recordsAbove, bt::kFitMinRecords);
}

TEST(TransportFit, ShapesThatAreNoAdvectionDispersionCurveGiveNoFitAndKeepTheirMoments) {
    const AdvectionDispersion curve;
    const struct {
        const char* name;
        std::function<double(double)> shape;
    } cases[] = {
        {"a plateau of 100 ppb from 5 to 30 h",
         [](double t) { return t > 5 * kHour && t < 30 * kHour ? 100.0 : 0.0; }},
        {"a ramp from 5 h to the end", [](double t) { return std::max(0.0, t / kHour - 5) * 10; }},
        {"a step up at 5 h", [](double t) { return t > 5 * kHour ? 100.0 : 0.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fitted f = fitOf(drawOf(curve, 0.5, 48, 0, 1, c.shape));
        EXPECT_EQ(f.analysis.problem, bt::Problem::None);
        EXPECT_EQ(f.fit.problem, bt::FitProblem::NotConverged);
    }
}

// Records that begin at the peak and only fall, as from an injection given after the curve had
// come: the normal equations are near singular at the minimum, and the fit says so in place of
// figures whose intervals are no numbers.
TEST(TransportFit, AFallingLimbAloneGivesNoIntervalsThatAreNoNumbers) {
    bt::CurveRecords records;
    const double falling[][2] = {
        {0, 857.23},   {300, 600.86}, {600, 401.635}, {900, 257.185}, {1200, 158.475},
        {1500, 94.26}, {1800, 54.27}, {2100, 30.385}, {2400, 16.515}, {2700, 8.785},
        {3000, 4.565}, {3300, 2.345}, {3900, 0.545},  {4200, 0.27},   {4500, 0.12},
        {4800, 0.025}, {5100, 0.03},  {5400, 0.02},   {6000, -0.045},
    };
    for (const auto& r : falling) {
        records.t.push_back(r[0]);
        records.c.push_back(r[1]);
    }
    bt::Curve moments;
    moments.background.noise = 0.037;
    moments.usualStep = 300;
    moments.peak = 857.23;
    // The moments the analysis gives these records.
    moments.area = 618094.5;
    moments.meanTime = 601.58058355154435;
    moments.variance = 325328.33708906861;
    const bt::TransportFit fit = bt::fitTransport(records, moments);
    if (fit.problem != bt::FitProblem::None) return;
    const auto e = bt::transportOf(fit, 1000);
    for (const bt::Estimate& f :
         {fit.meanTime(), fit.variance(), fit.area(), e.dispersion, e.peclet}) {
        EXPECT_TRUE(std::isfinite(f.value) && f.value > 0);
        EXPECT_TRUE(f.halfWidth >= 0) << "half-width " << f.halfWidth;
    }
}

TEST(TransportFit, StudentsQuantilesAreThoseOfTheTables) {
    const struct {
        double degrees, quantile;
    } table[] = {{1, 12.7062}, {2, 4.3027},   {7, 2.3646},
                 {30, 2.0423}, {120, 1.9799}, {1e4, 1.9602}};
    for (const auto& row : table)
        EXPECT_NEAR(bt::studentQuantile(0.975, row.degrees), row.quantile, 1e-4) << row.degrees;
    EXPECT_NEAR(bt::studentQuantile(0.025, 7), -2.3646, 1e-4);
}

}  // namespace
