// The rules of the breakthrough analysis on small series whose answer can be worked out by
// hand: where the background and its noise come from, what counts as the first arrival, that
// the moments keep values below background, which steps are gaps, and the unit arithmetic of
// velocities, dispersion and mass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plot/analysis/breakthrough.h"

namespace {

namespace bt = breakthrough;

// Records a minute apart from t = 0; the injection at `injection` s.
struct Series {
    std::vector<int64_t> time;
    std::vector<float> value;
    bt::Analysis analyse(int64_t injection, std::optional<double> given = std::nullopt,
                         bt::Conversion conversion = {}) const {
        return bt::analyse(time, value, conversion, {injection, time.back()}, given, 0.01);
    }
};

Series minutes(const std::vector<float>& values) {
    Series s;
    for (size_t i = 0; i < values.size(); ++i) {
        s.time.push_back(static_cast<int64_t>(i) * 60);
        s.value.push_back(values[i]);
    }
    return s;
}

TEST(BreakthroughBackground, IsTheMedianBeforeTheInjectionAndItsNoiseTheScaledMad) {
    // Five records before the injection, one of them a spike the median passes over; their
    // deviations from the median 2 are 0, 0.1, 0.1, 0.2 and 8: MAD 0.1.
    const Series s = minutes({2.0f, 1.9f, 2.1f, 10.0f, 1.8f, 2, 2, 9, 9, 9, 9, 2, 2});
    const bt::Analysis a = s.analyse(5 * 60);
    ASSERT_TRUE(a.curve);
    EXPECT_NEAR(a.curve->background.level, 2.0, 1e-6);
    EXPECT_NEAR(a.curve->background.noise, 1.4826 * 0.1, 1e-4);
    EXPECT_EQ(a.curve->background.from, bt::BackgroundFrom::BeforeInjection);
    EXPECT_EQ(a.curve->background.records, 5u);
}

TEST(BreakthroughBackground, WithoutRecordsBeforeTheInjectionIsTheLowestTwentieth) {
    // Forty records from the injection on: the lowest two (5 %) are 1.0 and 1.2.
    std::vector<float> v(40, 3.0f);
    v[30] = 1.0f, v[31] = 1.2f;
    for (int i = 10; i < 20; ++i) v[static_cast<size_t>(i)] = 20;
    const bt::Analysis a = minutes(v).analyse(0);
    ASSERT_TRUE(a.curve);
    EXPECT_EQ(a.curve->background.from, bt::BackgroundFrom::LowestOfCurve);
    EXPECT_EQ(a.curve->background.records, 2u);
    EXPECT_NEAR(a.curve->background.level, 1.1, 1e-6);
}

TEST(BreakthroughBackground, AGivenLevelReplacesTheMedianAndTheNoiseStaysTheRecords) {
    const Series s = minutes({2.0f, 1.9f, 2.1f, 2.0f, 5, 9, 9, 9, 5, 2});
    const bt::Analysis a = s.analyse(4 * 60, 1.0);
    ASSERT_TRUE(a.curve);
    EXPECT_EQ(a.curve->background.from, bt::BackgroundFrom::Given);
    EXPECT_DOUBLE_EQ(a.curve->background.level, 1.0);
    EXPECT_NEAR(a.curve->background.noise, 1.4826 * 0.05, 1e-4);
    EXPECT_NEAR(a.curve->peak, 8.0, 1e-6);
}

TEST(BreakthroughBackground, ValuesAreTheFilesDecimalsAndTheNoiseNeverBelowTheirStep) {
    // A background without any noise: the threshold is 3 × 0.01, so 0.02 above it is no signal.
    const Series flat = minutes({1, 1, 1, 1, 1.02f, 1.02f, 1.02f, 1.02f, 1});
    const bt::Analysis a = flat.analyse(3 * 60);
    EXPECT_EQ(a.problem, bt::Problem::NoSignal);
    EXPECT_DOUBLE_EQ(a.background.noise, 0.01);
    // 401.3 read as a float is 401.29998779...; the figures are those of the file's 401.30.
    const bt::Analysis b = minutes({0, 0, 0, 401.3f, 401.3f, 401.3f, 0}).analyse(2 * 60);
    ASSERT_TRUE(b.curve);
    EXPECT_DOUBLE_EQ(b.curve->peakMeasured, 401.3);
}

TEST(BreakthroughArrival, IsTheFirstOfThreeRecordsInARowAboveThresholdAndThePeakFollowsIt) {
    // Background 0 with noise 0.01 (the floor): the threshold is 0.03. Counted after the
    // injection, a lone record at 4 min and a pair at 6 and 7 min are no arrival; the three from
    // 9 min on are. The lone spike of 9 is higher than the curve's peak, but no part of it.
    const Series s =
        minutes({0, 0, 0, 0, 0, 9, 0, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0.5f, 2, 4, 2, 0.5f, 0});
    const bt::Analysis a = s.analyse(60);
    ASSERT_TRUE(a.curve);
    EXPECT_DOUBLE_EQ(a.curve->firstArrival, 9 * 60.0);
    EXPECT_DOUBLE_EQ(a.curve->peakTime, 13 * 60.0);
    EXPECT_DOUBLE_EQ(a.curve->peak, 4.0);
}

TEST(BreakthroughMoments, KeepValuesBelowBackgroundAndFollowTheRecordsOwnSteps) {
    // Background 0 before the injection; records 0, 1, 2, 4, 5 and 6 min after it (one step of
    // two minutes) at 0, 3, 3, 3, −1 and 0 above background. By trapezoids the area is
    // 60 × (1.5 + 3 + 6 + 1 − 0.5) = 660 and ∫t·C dt = 3600 × (1.5 + 4.5 + 18 + 3.5 − 2.5).
    Series s;
    s.time = {-120, -60, 0, 60, 120, 240, 300, 360};
    s.value = {0, 0, 0, 3, 3, 3, -1, 0};
    const bt::Analysis a = s.analyse(0);
    ASSERT_TRUE(a.curve);
    EXPECT_NEAR(a.curve->area, 660, 1e-9);
    const double mean = 3600 * 25.0 / 660;
    EXPECT_NEAR(a.curve->meanTime, mean, 1e-9);
    // The variance the same way, about that mean, each trapezoid on (t − t̄)² C.
    const double t[] = {0, 60, 120, 240, 300, 360}, c[] = {0, 3, 3, 3, -1, 0};
    double second = 0;
    for (int i = 1; i < 6; ++i)
        second += (t[i] - t[i - 1]) *
                  ((t[i - 1] - mean) * (t[i - 1] - mean) * c[i - 1] +
                   (t[i] - mean) * (t[i] - mean) * c[i]) /
                  2;
    EXPECT_NEAR(a.curve->variance, second / 660, 1e-6);
}

TEST(BreakthroughMoments, TheEndCutsTheCurveAndSaysSoWhileItIsAboveBackground) {
    const Series s = minutes({0, 0, 0, 5, 5, 5, 5, 5, 5, 0, 0, 0});
    const bt::Analysis whole = s.analyse(2 * 60);
    const bt::Analysis cut = bt::analyse(s.time, s.value, {}, {2 * 60, 6 * 60}, std::nullopt, 0.01);
    ASSERT_TRUE(whole.curve && cut.curve);
    EXPECT_EQ(cut.curve->records, 5u);  // 2 to 6 min
    EXPECT_NEAR(cut.curve->area, 60 * (2.5 + 5 + 5 + 5), 1e-9);
    EXPECT_TRUE(cut.curve->cutAtEnd());
    EXPECT_FALSE(whole.curve->cutAtEnd());
}

TEST(BreakthroughMoments, ARecordThatIsNoNumberIsLeftOut) {
    // "nan" in a file reads as a float that is no number; without it the records are those of
    // a step of two minutes.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const bt::Analysis a = minutes({0, 0, 0, 5, 5, nan, 5, 5, 0, 0}).analyse(2 * 60);
    ASSERT_TRUE(a.curve);
    EXPECT_EQ(a.curve->records, 7u);
    EXPECT_NEAR(a.curve->area, 60 * (2.5 + 5 + 2 * 5 + 5 + 2.5), 1e-9);
}

TEST(BreakthroughMoments, AConversionAppliesToEveryRecordBeforeTheRules) {
    // Signals of 12 mV on water, 2 mV per ppb: (S − 12) × 0.5.
    const Series s = minutes({12, 12, 12, 12, 32, 32, 32, 12});
    const bt::Analysis a = s.analyse(3 * 60, std::nullopt, {12, 0.5});
    ASSERT_TRUE(a.curve);
    EXPECT_NEAR(a.curve->background.level, 0, 1e-9);
    EXPECT_NEAR(a.curve->peak, 10, 1e-9);
    EXPECT_NEAR(a.curve->peakMeasured, 10, 1e-9);
}

TEST(BreakthroughGaps, AreStepsOfMoreThanTenUsualStepsAndSayWhetherTheyTouchTheCurve) {
    // Minute steps; a step of exactly 10 minutes is no gap, one of 11 minutes before the curve is
    // a gap outside it, one of 30 minutes within it a gap inside it.
    Series s;
    int64_t t = 0;
    const auto add = [&](int64_t step, float v) {
        t += step;
        s.time.push_back(t);
        s.value.push_back(v);
    };
    for (int i = 0; i < 5; ++i) add(60, 0);
    add(600, 0);
    for (int i = 0; i < 5; ++i) add(60, 0);
    add(660, 0);
    for (int i = 0; i < 5; ++i) add(60, 0);
    for (int i = 0; i < 3; ++i) add(60, 5);
    add(1800, 5);
    for (int i = 0; i < 3; ++i) add(60, 5);
    for (int i = 0; i < 5; ++i) add(60, 0);
    const bt::Analysis a = s.analyse(s.time[1]);
    ASSERT_TRUE(a.curve);
    EXPECT_DOUBLE_EQ(a.curve->usualStep, 60);
    ASSERT_EQ(a.curve->gaps.size(), 2u);
    EXPECT_EQ(a.curve->gaps[0].to - a.curve->gaps[0].from, 660);
    EXPECT_FALSE(a.curve->gaps[0].insideCurve);
    EXPECT_EQ(a.curve->gaps[1].to - a.curve->gaps[1].from, 1800);
    EXPECT_TRUE(a.curve->gaps[1].insideCurve);
}

TEST(BreakthroughGaps, TheUsualStepIsTheMedianStepWhateverTheOrderOfTheSteps) {
    // Steps after the injection of 120, 60, 120, 60 and 300 s: the median is 120; without the
    // last, of four steps, it lies midway between 60 and 120.
    Series s;
    s.time = {-60, 0, 120, 180, 300, 360, 660};
    s.value = {0, 0, 5, 5, 5, 5, 0};
    const bt::Analysis odd = s.analyse(0);
    ASSERT_TRUE(odd.curve);
    EXPECT_DOUBLE_EQ(odd.curve->usualStep, 120);
    const bt::Analysis even = bt::analyse(s.time, s.value, {}, {0, 360}, std::nullopt, 0.01);
    ASSERT_TRUE(even.curve);
    EXPECT_DOUBLE_EQ(even.curve->usualStep, 90);
}

TEST(BreakthroughProblems, AreNamedForAFlatColumnABackgroundTooHighAndTooFewRecords) {
    EXPECT_EQ(minutes({1, 1, 1, 1, 1, 1}).analyse(60).problem, bt::Problem::NoSignal);
    // Above a background given too high, the curve has no area.
    EXPECT_EQ(minutes({0, 0, 0, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0}).analyse(60, 1.5).problem,
              bt::Problem::NoArea);
    EXPECT_EQ(minutes({0, 0, 0, 5, 5}).analyse(4 * 60).problem, bt::Problem::TooFewRecords);
}

TEST(BreakthroughTimes, AStepBackIsFoundWhereItIs) {
    const std::vector<int64_t> ordered = {0, 60, 60, 120};
    const std::vector<int64_t> back = {0, 60, 120, 30, 90};
    EXPECT_FALSE(bt::firstBackstep(ordered));
    const auto step = bt::firstBackstep(back);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->from, 120);
    EXPECT_EQ(step->to, 30);
}

TEST(BreakthroughTransport, VelocitiesDispersionAndMassFromTheMoments) {
    bt::Curve c;
    c.meanTime = 20 * 3600.0;
    c.peakTime = 16 * 3600.0;
    c.variance = 8 * 3600.0 * 3600.0;
    c.area = 1e7;  // µg·s/L
    const bt::Transport t = bt::transportOf(c, 1000);
    EXPECT_NEAR(t.meanVelocity * 3600, 50, 1e-9);
    EXPECT_NEAR(t.peakVelocity * 3600, 62.5, 1e-9);
    // D = σ² v³ / (2x) = 8 h² × (50 m/h)³ / 2000 m = 500 m²/h.
    EXPECT_NEAR(t.dispersion * 3600, 500, 1e-9);
    EXPECT_NEAR(t.dispersivity, 10, 1e-9);
    EXPECT_NEAR(t.peclet, 100, 1e-9);
    // 100 L/s × 1e7 µg·s/L = 1e9 µg = 1000 g.
    EXPECT_NEAR(bt::recoveredMass(c, 100), 1000, 1e-9);
}

}  // namespace
