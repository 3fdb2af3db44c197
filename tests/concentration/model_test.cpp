// The conversion to concentrations against a forward model written on its own (fixtures): known
// concentrations and turbidity to signals through a calibration, rounded to 0.01 mV as a data
// file holds them, and back. And what a calibration that cannot serve is told.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "plot/analysis/concentration.h"
#include "tests/fixtures/forward_model.h"

namespace {

namespace cn = concentration;
using fixtures::Water;

cn::Model modelOf(const qv::Calibration& cal, cn::Options options = {}) {
    cn::Build b = cn::build(cal, options);
    EXPECT_TRUE(b.model) << (b.refusals.empty() ? "" : b.refusals.front().text);
    return b.model ? std::move(*b.model) : cn::Model{};
}

// The calibration as the file holds it: every value with two decimals.
qv::Calibration asFiled(qv::Calibration cal) {
    for (auto& lamp : cal.lamp)
        for (float& v : lamp) v = static_cast<float>(std::round(v * 100.0) / 100);
    return cal;
}

cn::Reading through(const cn::Model& model, const qv::Calibration& cal, const Water& w,
                    double temperature = 20) {
    std::array<double, 4> s = fixtures::signalsOf(cal, w);
    for (double& v : s) v = std::round(v * 100) / 100;
    int segment = 0;
    return model.convert(s, temperature, segment);
}

void expectWithin(const cn::Reading& r, const Water& w, int tracers, bool turbidity) {
    for (int t = 0; t < tracers; ++t)
        EXPECT_NEAR(r.ppb[t], w.ppb[t], 0.02 + 0.005 * w.ppb[t]) << "tracer " << t + 1;
    if (turbidity) {
        EXPECT_NEAR(r.ntu, w.ntu, 0.1 + 0.01 * w.ntu);
    }
}

TEST(ConcentrationModel, GivesBackWhatTheForwardModelMadeOnRandomCalibrations) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> share(0, 1);
    // Concentrations from background to well above the highest point, turbidity from clear
    // water to beyond the highest standard: a power law over decades, drawn evenly in log.
    const auto ppb = [&] {
        return share(random) < 0.1 ? 0.0 : std::pow(10.0, -1 + 4 * share(random));
    };
    for (int lamps : {3, 4})
        for (bool decades : {false, true})
            for (unsigned seed = 1; seed <= 40; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << lamps << " lamps, decades " << decades << ", seed " << seed);
                const qv::Calibration cal = fixtures::randomCalibration(seed, decades, lamps);
                const cn::Model model = modelOf(cal);
                ASSERT_EQ(model.solvesTurbidity(), lamps == 4);
                for (int i = 0; i < 50; ++i) {
                    Water w{{ppb(), ppb(), ppb()},
                            lamps == 4 ? std::pow(10.0, -1 + 3.3 * share(random)) : 0};
                    expectWithin(through(model, cal, w), w, 3, lamps == 4);
                    if (::testing::Test::HasFailure()) return;
                }
            }
}

TEST(ConcentrationModel, TheStandardAloneIsTheOnePointRule) {
    // No decade point, no cross-talk, no turbidity lamp: C = (S − W) × c / (L − W), and a value
    // below water stays negative, as the moments need.
    qv::Calibration cal = fixtures::randomCalibration(3, false, 3);
    for (int i = 0; i < 3; ++i)
        for (int t = 0; t < 3; ++t)
            if (i != t) cal.lamp[i][t + 1] = cal.lamp[i][0];
    const cn::Model model = modelOf(cal);
    EXPECT_FALSE(model.tracer(1).fromDecades);
    for (double mv : {-3.0, 0.0, 12.34, 850.0, 20000.0}) {
        int segment = 0;
        const cn::Reading r =
            model.convert({cal.lamp[0][0] + mv, cal.lamp[1][0], cal.lamp[2][0], 0}, 20, segment);
        const double rule = (static_cast<double>(cal.lamp[0][0] + mv) - cal.lamp[0][0]) * 100 /
                            (static_cast<double>(cal.lamp[0][1]) - cal.lamp[0][0]);
        EXPECT_NEAR(r.ppb[0], rule, 1e-9 * std::abs(rule) + 1e-9) << mv;
        EXPECT_EQ((r.extrapolated & 1) != 0, rule > 100) << mv;
    }
}

TEST(ConcentrationModel, DecadePointsComeBackExactlyAndAreFollowedBetweenAndBeyond) {
    const qv::Calibration cal = fixtures::exampleCalibration();
    const cn::Model model = modelOf(cal, {{true, false, false}, false, {}});
    const auto& curve = model.tracer(1).curve;
    ASSERT_EQ(curve.size(), 4u);
    EXPECT_TRUE(model.tracer(1).fromDecades);
    for (const cn::Point& p : curve) {
        int segment = 0;
        const cn::Reading r = model.convert({cal.lamp[0][0] + p.signal, 0, 0, 0}, 20, segment);
        EXPECT_NEAR(r.ppb[0], p.amount, 1e-9 * p.amount);
        EXPECT_EQ(r.extrapolated, 0u);
    }
    int segment = 0;
    // Half way up in log-log between 100 ppb and 1 ppm: the geometric mean of the signals.
    const double between = std::sqrt(curve[2].signal * curve[3].signal);
    EXPECT_NEAR(model.convert({cal.lamp[0][0] + between, 0, 0, 0}, 20, segment).ppb[0],
                std::sqrt(100.0 * 1000.0), 1e-6);
    // Beyond 1 ppm the last power law goes on, and the record says it is extrapolated.
    const double beyond = curve[3].signal * std::pow(curve[3].signal / curve[2].signal, 1.0);
    const cn::Reading far = model.convert({cal.lamp[0][0] + beyond, 0, 0, 0}, 20, segment);
    EXPECT_NEAR(far.ppb[0], 10000, 1e-6);
    EXPECT_EQ(far.extrapolated, 1u);
    // Below 1 ppb a straight line through the origin: half the signal, half the concentration,
    // and a negative one below water.
    EXPECT_NEAR(model.convert({cal.lamp[0][0] + curve[0].signal / 2, 0, 0, 0}, 20, segment).ppb[0],
                0.5, 1e-12);
    EXPECT_LT(model.convert({cal.lamp[0][0] - 0.5, 0, 0, 0}, 20, segment).ppb[0], 0);
}

TEST(ConcentrationModel, TurbidityAndTheOtherTracersAreTakenOut) {
    const qv::Calibration cal = fixtures::exampleCalibration();
    const cn::Model model = modelOf(cal);
    EXPECT_TRUE(model.solvesTurbidity());
    EXPECT_TRUE(model.crossTalk());
    EXPECT_LT(model.condition(), 3);
    // A turbidity event of 100 NTU and more in clear water: no tracer reads above the noise of
    // a data file's two decimals (a few thousandths of a ppb).
    for (double ntu : {0.5, 3.0, 30.0, 100.0, 250.0}) {
        const cn::Reading r = through(model, cal, {{0, 0, 0}, ntu});
        for (int t = 0; t < 3; ++t)
            EXPECT_NEAR(r.ppb[t], 0, 0.003) << ntu << " NTU, tracer " << t + 1;
        EXPECT_NEAR(r.ntu, ntu, 0.01 + 1e-4 * ntu);
        EXPECT_EQ((r.extrapolated & cn::kTurbidityBit) != 0, ntu > 100);
    }
    // A large uranine peak gives no sulforhodamine and no tinopal, through the bend of its
    // curve at 1 ppm and beyond.
    for (double ppb : {50.0, 400.0, 1000.0, 1500.0}) {
        const cn::Reading r = through(model, cal, {{ppb, 0, 0}, 0});
        EXPECT_NEAR(r.ppb[0], ppb, 0.02 + 0.005 * ppb);
        EXPECT_NEAR(r.ppb[1], 0, 0.003) << ppb;
        EXPECT_NEAR(r.ppb[2], 0, 0.003) << ppb;
        EXPECT_NEAR(r.ntu, 0, 0.001);
    }
    // Without the corrections, the same uranine and turbidity read as sulforhodamine: what the
    // one-point rule used to give.
    const cn::Model alone = modelOf(cal, {{false, true, false}, false, {}});
    EXPECT_GT(through(alone, cal, {{400, 0, 0}, 0}).ppb[1], 1.5);
    EXPECT_GT(through(alone, cal, {{0, 0, 0}, 100}).ppb[1], 3);
}

TEST(ConcentrationModel, TemperatureCorrectionOnlyWithTheCoefficientsGiven) {
    const qv::Calibration cal = fixtures::exampleCalibration();
    cn::Options options;
    options.temperature = cn::Temperature{{0.0036, 0.029, 0}, 20};
    const cn::Model model = modelOf(cal, options);
    // At 8 °C the water is colder than the reference: the dyes fluoresce more, and the signal
    // of 100 ppb reads as more before the correction takes it back.
    const Water cold{{100 * std::exp(-0.0036 * (8 - 20)), 100 * std::exp(-0.029 * (8 - 20)), 10},
                     0};
    const cn::Reading r = through(model, cal, cold, 8);
    EXPECT_NEAR(r.ppb[0], 100, 0.5);
    EXPECT_NEAR(r.ppb[1], 100, 0.5);
    EXPECT_NEAR(r.ppb[2], 10, 0.05);  // no coefficient: not corrected
    EXPECT_NEAR(through(modelOf(cal), cal, cold, 8).ppb[1], cold.ppb[1], 0.5);
}

TEST(ConcentrationModel, LeavesOutWhatTheCalibrationHasNotAndSaysWhy) {
    const qv::Calibration example = fixtures::exampleCalibration();
    struct Case {
        const char* name;
        std::function<void(qv::Calibration&, cn::Options&)> change;
        std::array<cn::TracerState, 3> tracers;
        cn::TurbidityState turbidity;
        const char* why = "";
    };
    using T = cn::TracerState;
    using N = cn::TurbidityState;
    const std::vector<Case> cases = {
        {"all", [](auto&, auto&) {}, {T::Solved, T::Solved, T::Solved}, N::Solved},
        {"a tracer not asked",
         [](auto&, cn::Options& o) { o.tracers[1] = false; },
         {T::Solved, T::NotAsked, T::Solved},
         N::Solved},
        {"no standard, no decades",
         [](qv::Calibration& c, auto&) {
             c.lamp[2][3] = 0;
             for (auto& row : c.curve) row[2] = 0;
         },
         {T::Solved, T::Solved, T::NoStandard},
         N::Solved},
        {"three lamps",
         [](qv::Calibration& c, auto&) { c.lampCount = 3; },
         {T::Solved, T::Solved, T::Solved},
         N::NoLamp},
        {"two lamps",
         [](qv::Calibration& c, auto&) { c.lampCount = 2; },
         {T::Solved, T::Solved, T::LampOff},
         N::NoLamp},
        {"turbidity not asked",
         [](auto&, cn::Options& o) { o.turbidity = false; },
         {T::Solved, T::Solved, T::Solved},
         N::NotAsked},
        {"turbidity never measured",
         [](qv::Calibration& c, auto&) {
             for (auto& lamp : c.lamp) lamp[4] = lamp[5] = lamp[6] = 0;
         },
         {T::Solved, T::Solved, T::Solved},
         N::Unusable,
         "the turbidity standards give 0.00 mV at 1 NTU, 0.00 mV at 10 NTU, 0.00 mV at 100 NTU "
         "on L4, over the water's 12.40 mV: they do not rise with turbidity"},
        {"turbidity falling on L4",
         [](qv::Calibration& c, auto&) { c.lamp[3][6] = 150; },
         {T::Solved, T::Solved, T::Solved},
         N::Unusable,
         "150.00 mV at 100 NTU"},
        {"two standards named alike",
         [](qv::Calibration& c, auto&) { c.standardNames[5] = "100"; },
         {T::Solved, T::Solved, T::Solved},
         N::Unusable,
         "two turbidity standards are named 100 NTU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::Calibration cal = example;
        cn::Options options;
        c.change(cal, options);
        const cn::Model model = modelOf(cal, options);
        for (int t = 0; t < 3; ++t) EXPECT_EQ(model.tracers()[t].state, c.tracers[t]) << t + 1;
        EXPECT_EQ(model.turbidity().state, c.turbidity);
        EXPECT_NE(model.turbidity().why.find(c.why), std::string::npos) << model.turbidity().why;
        // What is left out reads 0; the rest is still solved.
        Water w;
        for (int t = 0; t < 3; ++t) w.ppb[t] = c.tracers[t] == T::Solved ? 20 : 0;
        const cn::Reading r = through(model, cal, w);
        for (int t = 0; t < 3; ++t) {
            if (c.tracers[t] == T::Solved)
                EXPECT_NEAR(r.ppb[t], 20, 0.2) << t + 1;
            else
                EXPECT_EQ(r.ppb[t], 0) << t + 1;
        }
    }
}

TEST(ConcentrationModel, RefusesWhatCannotBeConvertedNamingTracerAndNumbers) {
    struct Case {
        const char* name;
        std::function<void(qv::Calibration&)> change;
        int tracer;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"a standard no brighter than water",
         [](qv::Calibration& c) { c.lamp[1][2] = 5.0f; },
         2,
         {"gives L2 = 5.00 mV for the standard of Tracer 2 (Sulforhodamine), not above the water "
          "standard's 5.31 mV on that lamp"}},
        {"decade points that do not rise",
         [](qv::Calibration& c) { c.curve[2][0] = 120.0f; },
         1,
         {"gives decade points for Tracer 1 (Uranine) that do not rise with concentration above "
          "the water's 8.52 mV on L1: 21.12 mV at 1 ppb, 134.02 mV at 10 ppb, 120.00 mV at 100 "
          "ppb, 8454.52 mV at 1 ppm"}},
        {"a first decade point below water",
         [](qv::Calibration& c) { c.curve[1][1] = 4.0f; },
         2,
         {"Tracer 2 (Sulforhodamine) that do not rise", "4.00 mV at 10 ppb"}},
        {"no concentration for a standard alone",
         [](qv::Calibration& c) {
             c.tracerConcentration = 0;
             for (auto& row : c.curve) row[2] = 0;
         },
         3,
         {"gives the concentration of the tracer standards as 0 ppb, and Tracer 3 (Tinopal) has "
          "no decade point"}},
        {"tracers alike on every lamp",
         [](qv::Calibration& c) {
             // The old bundled example: each standard the same above water on every lamp.
             for (int n = 0; n < 4; ++n)
                 for (int k = 0; k < 7; ++k)
                     c.lamp[n][k] = static_cast<float>(10.0 * (n + 1) + 100.0 * k);
         },
         0,
         {"gives tracer standards that cannot be told apart on the lamps (above water: Tracer 1 "
          "(Uranine) L1 100.00, L2 100.00, L3 100.00 mV; Tracer 2 (Sulforhodamine) L1 200.00",
          "the condition number of their equations is infinite, above 100"}},
        {"two tracers nearly alike",
         [](qv::Calibration& c) {
             c.lamp[0][2] = c.lamp[0][0] + 0.99f * (c.lamp[0][1] - c.lamp[0][0]);
             c.lamp[1][1] = c.lamp[1][0] + 0.99f * (c.lamp[1][2] - c.lamp[1][0]);
         },
         0,
         {"cannot be told apart", "the condition number of their equations is 255, above 100"}},
        {"turbidity that reads as tracer",
         [](qv::Calibration& c) {
             // Turbidity rises on L1 three times as on L4 from 10 to 100 NTU, and uranine shows
             // half its signal on L4: L4's rise there is less than uranine's share would bring.
             c.lamp[3][1] = c.lamp[3][0] + 0.5f * (c.lamp[0][1] - c.lamp[0][0]);
             c.lamp[0][6] = c.lamp[0][5] + 3 * (c.lamp[3][6] - c.lamp[3][5]);
         },
         0,
         {"gives turbidity standards that rise on L4 by 15.8 mV per NTU from 10 to 100 NTU, no "
          "more than the",
          "turbidity cannot be told from the tracers"}},
        {"a broken number of lamps",
         [](qv::Calibration& c) { c.lampCount = 7; },
         0,
         {"gives 7 as the number of lamps, where the instrument has 2 to 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::Calibration cal = fixtures::exampleCalibration();
        c.change(cal);
        const cn::Build b = cn::build(asFiled(cal), {});
        EXPECT_FALSE(b.model);
        ASSERT_EQ(b.refusals.size(), 1u);
        EXPECT_EQ(b.refusals.front().tracer, c.tracer);
        for (const std::string& says : c.says)
            EXPECT_NE(b.refusals.front().text.find(says), std::string::npos)
                << b.refusals.front().text;
    }
    // A refused tracer left out by the options leaves the others to convert.
    qv::Calibration cal = fixtures::exampleCalibration();
    cal.lamp[1][2] = 5.0f;
    EXPECT_TRUE(cn::build(cal, {{true, false, true}, true, {}}).model);
}

TEST(ConcentrationModel, TurbidityStandardsAreTheNumbersTheirNamesGive) {
    qv::Calibration cal = fixtures::exampleCalibration();
    EXPECT_EQ(cn::standardTurbidities(cal), (std::array<double, 3>{1, 10, 100}));
    cal.standardNames[4] = "2.5";
    cal.standardNames[5] = "Formazin";
    cal.standardNames[6] = "-4";
    EXPECT_EQ(cn::standardTurbidities(cal), (std::array<double, 3>{2.5, 10, 100}));
    // Standards in any order are put in order of their turbidity, with their signals.
    cal = fixtures::exampleCalibration();
    std::swap(cal.standardNames[4], cal.standardNames[6]);
    for (auto& lamp : cal.lamp) std::swap(lamp[4], lamp[6]);
    const cn::Model model = modelOf(cal);
    EXPECT_NEAR(through(model, cal, {{0, 0, 0}, 40}).ntu, 40, 0.01);
}

TEST(ConcentrationModel, ExtrapolatedRecordsAreCountedWithTheFirst) {
    cn::Tally tally;
    tally.add(0, 0);
    tally.add(4, 1u | cn::kTurbidityBit);
    tally.add(9, 1u);
    EXPECT_EQ(tally.records[0], 2u);
    EXPECT_EQ(tally.first[0], 4u);
    EXPECT_EQ(tally.records[3], 1u);
    EXPECT_EQ(tally.records[1], 0u);
}

}  // namespace
