// `qorvent breakthrough` run as a process on synthetic tracer tests whose answers are known:
// the flux concentration of advection and dispersion after an instantaneous injection, with a
// background and seeded noise, in the layouts flash and thinout write, in ppb and in mV. And
// what a hydrologist is told when the input is wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/calfile.h"
#include "tests/fixtures/forward_model.h"
#include "tests/fixtures/tracer_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/qorvent_run.h"

namespace {

namespace fs = std::filesystem;
using fixtures::AdvectionDispersion;
using fixtures::TracerFile;

// The JSON holds SI units and the table hours, so the checks go between the two with this: divided
// by it for a time, by its square for a variance, multiplied by it for a velocity or a dispersion.
constexpr double kHour = 3600;

// Parses the program's standard output as one JSON document. It returns a value, so it can't use
// ASSERT: on a parse error the test is marked failed, with the text that was read, and goes on
// with an empty object, whose fields then read as 0, false or "".
QJsonObject jsonOf(const QorventOutcome& o) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(o.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << o.out;
    return doc.object();
}

// Finds a tracer by its "tracer" number, counted from 1, and not by its place in the array, since
// a run with --tracer 2 lists that one alone. When it is absent the test fails here and the caller
// gets an empty object, so later checks fail on zeros instead of crashing.
QJsonObject tracerOf(const QJsonObject& doc, int tracer) {
    for (const auto& t : doc["tracers"].toArray())
        if (t.toObject()["tracer"].toInt() == tracer) return t.toObject();
    ADD_FAILURE() << "no tracer " << tracer << " in the JSON";
    return {};
}

// The first time the curve reaches `level` ppb.
double timeReaching(const AdvectionDispersion& curve, double level) {
    // The search goes up the rising limb in steps of 10 s, so the time found is late by less than
    // 10 s. The loop ends only where the curve reaches the level: pass one below its peak.
    double t = 60;
    while (curve.at(t) < level) t += 10;
    return t;
}

// The answers of one tracer against the curve it was made from: t̄, σ² and the recovery within
// 1 %, D within 3 %, the peak within a step of the curve's mode, and the first arrival where
// the curve rises from one to ten times the noise.
void expectKnownAnswer(const QJsonObject& t, const AdvectionDispersion& curve, double step,
                       double noise) {
    // ASSERT leaves this helper alone, and the calling test goes on. It stops here because a
    // tracer with a problem has none of the figures below, and each would fail with a zero that
    // hides the reason printed here.
    ASSERT_FALSE(t.contains("problem")) << t["problem"].toString().toStdString();
    // The tolerance is a share of the expected value: 0.01 of a mean of 20 h is 12 min. An
    // expected value of 0 would allow no deviation at all.
    const auto near = [](double got, double want, double share, const char* what) {
        EXPECT_NEAR(got, want, std::abs(want) * share) << what;
    };
    near(t["mean_transit_time_s"].toDouble(), curve.meanTime(), 0.01, "mean transit time");
    near(t["variance_s2"].toDouble(), curve.variance(), 0.01, "variance");
    // The recovery needs --mass as well as --discharge, so a run checked here must be given the
    // mass of the curve. measured() leaves the mass out; the callers add --mass 1000.
    near(t["recovery_percent"].toDouble(), 100, 0.01, "recovery");
    // D = σ² v³ / (2x) takes over the relative error of σ² once and that of v three times, so it
    // is allowed more than either of them. The dispersivity D / v is allowed the same.
    near(t["dispersion_m2_per_s"].toDouble(), curve.dispersion, 0.03, "dispersion");
    near(t["mean_velocity_m_per_s"].toDouble(), curve.velocity, 0.01, "mean velocity");
    near(t["dispersivity_m"].toDouble(), curve.dispersion / curve.velocity, 0.03, "dispersivity");
    EXPECT_NEAR(t["peak_s"].toDouble(), curve.peakTime(), step) << "peak time";
    near(t["peak_above_background"].toDouble(), curve.at(curve.peakTime()), 0.01, "peak");
    const double arrival = t["first_arrival_s"].toDouble();
    // An arrival is the first of three records in a row more than 3 × noise above background. That
    // threshold lies between the two levels asked for here, and one step on either side allows for
    // the spacing of the records.
    EXPECT_GE(arrival, timeReaching(curve, noise) - step) << "first arrival";
    EXPECT_LE(arrival, timeReaching(curve, 10 * noise) + step) << "first arrival";
}

// The options shared by most runs. The distance and discharge belong to the fixtures' curves: 1000
// m at 50 m/h gives the mean of 20 h, and 1000 g in 100 L/s gives the recovery of 100 %. The
// injection time holds a blank and so stands in quotes.
std::string measured(const TracerFile& f) {
    return "--injection '" + fixtures::injectionText(f) + "' --distance 1000 --discharge 100";
}

// One row of the table of known answers. `shape` changes a fresh default TracerFile, so that a
// case names only what is special about it; the fields after it have defaults and may be left off
// the end of a row.
struct KnownCase {
    const char* name;
    std::function<void(TracerFile&)> shape;  // how the file differs from the default
    std::string file = "run.ppb";
    bool thinned = false;        // analyse the file `qorvent thin` converts it to
    long endAfterInjection = 0;  // s; 0 for none
    std::string options = "";    // beside injection, distance, discharge and mass
};

// Each test gets a fixture object of its own and with it an empty folder. The program runs in that
// folder, which is why the arguments name files without a path while the test itself opens them
// through `dir /`.
class breakthroughCli : public ::testing::Test {
  protected:
    TempDir dir;
    QorventOutcome run(const std::string& args) { return runQorvent(dir.path(), args); }
};

// The expected answers come from the curve the file was made from, not from stored figures. Each
// case changes the layout, the unit or the length of the file and has to lead to the same moments.
TEST_F(breakthroughCli, SyntheticCurvesGiveTheirKnownAnswersInEveryLayoutAndUnit) {
    const KnownCase cases[] = {
        {"a .ppb file, dates year first", [](TracerFile&) {}},
        {"thinout's layout, dates day first, an hour missing on the falling limb",
         [](TracerFile& f) {
             // The missing hour lies behind the peak at about 19 h, where the curve is falling.
             // Bridging it with a straight line must keep the moments within the shares that
             // expectKnownAnswer allows.
             f.gaps = {{f.injection + 23 * 3600, f.injection + 24 * 3600}};
         },
         "run.ppb", true},
        {"dates day first, the curve past record 100000, a record a minute, --end",
         [](TracerFile& f) {
             // With a record a minute, record 100000 comes 1000 min or 16.7 h after the injection
             // at record 99000, so the peak and the tail lie beyond it. The file goes on for 50 ×
             // 60 records, 50 h, and --end cuts it at 48 h.
             f.dayFirst = true;
             f.step = 60;
             f.injection = 99000 * 60L;
             f.records = 99000 + 50 * 60;
         },
         "run.ppb", false, 48 * 3600},
        {"mV through --ppb-per-mv",
         [](TracerFile& f) {
             // The 0.25 here and the one in --ppb-per-mv below are the same factor and have to
             // change together. The figures are checked in ppb, as for the other cases.
             f.signal[0] = {0, 0.25};
             f.unit = "mV";
         },
         "run.mv", false, 0, "--ppb-per-mv 0.25"},
    };
    for (const KnownCase& c : cases) {
        SCOPED_TRACE(c.name);
        TracerFile f;
        c.shape(f);
        fixtures::writeTracerFile(dir / c.file, f);
        std::string file = c.file;
        if (c.thinned) {
            // From here on the converted file is analysed in place of the one written above. The
            // check below still allows the peak one step of the original file.
            ASSERT_EQ(run("thin " + c.file + " 1 -o thinned.ppb").status, 0);
            file = "thinned.ppb";
        }
        std::string options = c.options;
        // --end takes a clock time, so the seconds after the injection are added to the injection
        // and the sum is written out as a date and time.
        if (c.endAfterInjection > 0)
            options += " --end '" + fixtures::clockText(f, f.injection + c.endAfterInjection) + "'";
        const auto o = run("breakthrough " + file + " " + measured(f) + " --mass 1000 --tracer 1 " +
                           options + " --json");
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");  // every line read
        const QJsonObject doc = jsonOf(o);
        // The answers are in ppb even for the file in mV, since the conversion applies before the
        // analysis.
        EXPECT_EQ(doc["unit"].toString(), "ppb");
        expectKnownAnswer(tracerOf(doc, 1), *f.tracers[0], static_cast<double>(f.step), f.noise);
    }
}

// Writes run.ppb of `f` and gives the arguments that analyse its tracer 1 to `endAfterInjection`
// s after the injection (0: to the file's end).
std::string writeRun(const TempDir& dir, const TracerFile& f, long endAfterInjection,
                     const std::string& options) {
    // The file is written anew at each call, so the arguments returned hold only until the next
    // one: a case has to finish its runs before the next calls this. Callers may append further
    // options, such as --json.
    fixtures::writeTracerFile(dir / "run.ppb", f);
    std::string args = "breakthrough run.ppb --tracer 1 " + options + " " + measured(f);
    if (endAfterInjection > 0)
        args += " --end '" + fixtures::clockText(f, f.injection + endAfterInjection) + "'";
    return args;
}

// The --end the table advises, as typed, or "" when it advises none.
std::string advisedEnd(const std::string& table) {
    // The search is for --end followed by a double quote, seven characters, and the text up to the
    // closing quote is the time. It works on the table and on an error message alike, and takes
    // the first advice when there are several.
    const size_t at = table.find("--end \"");
    if (at == std::string::npos) return "";
    const size_t from = at + 7;
    return table.substr(from, table.find('"', from) - from);
}

// Each case adds something to one and the same curve and is run twice: the table must hold all the
// phrases of `says`, the JSON the state of the tail. Only the case that sets endGivesTheAnswer is
// run a third time, with the end the table advised.
TEST_F(breakthroughCli, TheTailAndThePeaksAreToldWithTheTimesToActOn) {
    // The shifts take seconds, the drifts are given per hour. Three days after the injection 0.02
    // ppb an hour has come to 1.44 ppb and −0.005 ppb an hour to −0.36 ppb.
    constexpr double kPerHour = 1.0 / 3600;
    AdvectionDispersion second;  // a second flow path: slower, as much tracer
    // At 30 m/h the 1000 m take 33.3 h on average against 20 h for the first path, far enough
    // apart for a dip between two peaks. The case below holds this object by reference, so it has
    // to be declared before the table.
    second.velocity = 30.0 / 3600;
    // The phrases and the expected tail follow from the numbers of the shift: 2 ppb more from 26 h
    // on, over a background of 0.5 ppb, stands level at 2.0 above it, and the advice is the sum,
    // --background 2.5.
    const struct {
        const char* name;
        std::function<double(double)> shift;  // added to the curve, at s after the injection
        long endAfterInjection;               // s; 0 for the file's end
        const char* tail;
        std::vector<std::string> says;
        bool endGivesTheAnswer;  // the advised --end gives σ² within 2 % of the curve's
    } cases[] = {
        {"the curve alone", nullptr, 0, "back", {}, false},
        {"the probe out and back in: +2 ppb from 40 h",
         [](double t) { return t >= 40 * 3600 ? 2.0 : 0.0; },
         0,
         "rising",
         {"came back to background by ", "then rose again, to ",
          "too large, the more the longer the record"},
         true},
        {"a drift up of 0.02 ppb an hour",
         [=](double t) { return 0.02 * kPerHour * t; },
         0,
         "rising",
         {"never came back to the background of before the injection", "too large"},
         false},
        {"a drift down of 0.005 ppb an hour",
         [=](double t) { return -0.005 * kPerHour * t; },
         0,
         "below",
         {"lies below background at the end", "too small", "where the records met"},
         false},
        {"+2 ppb from 26 h, on the falling limb",
         [](double t) { return t >= 26 * 3600 ? 2.0 : 0.0; },
         0,
         "level",
         {"stands level at 2.0", "--background 2.5", "analyse a longer record"},
         false},
        {"the end on the falling limb",
         nullptr,
         23 * 3600,
         "falling",
         {"has not come back to background by the end (still falling", "too small",
          "analyse a longer record"},
         false},
        {"a second flow path",
         [&](double t) { return second.at(t); },
         3 * 86400 - 300,
         "back",
         {"has 2 peaks, at 19.", "two flow paths", "analyses the first peak alone"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracerFile f;
        // The 288 records of 5 min are the day before the injection. The three days behind it are
        // needed because one shift sets in only at 40 h and the second flow path peaks after 30 h.
        f.records = 288 + 864;  // three days after the injection
        f.shift = c.shift;
        const std::string args = writeRun(dir, f, c.endAfterInjection, "");
        const auto table = run(args);
        ASSERT_EQ(table.status, 0) << table.err;
        for (const std::string& words : c.says)
            EXPECT_NE(table.out.find(words), std::string::npos) << words << "\n" << table.out;
        const QJsonObject t = tracerOf(jsonOf(run(args + " --json")), 1);
        EXPECT_EQ(t["tail"].toString().toStdString(), c.tail);
        // Only a tail still falling at the end counts as cut. A tail that rises, stands level or
        // lies below background is told apart from it, since a longer record would not bring it
        // back.
        EXPECT_EQ(t["cut_at_end"].toBool(), std::string(c.tail) == "falling");
        // The case with two peaks is recognised by the word "peaks" in its first phrase, so that
        // phrase has to stay first in `says`.
        const bool twoPeaks = c.says.size() > 0 && c.says[0].find("peaks") != std::string::npos;
        // This stops the test when the number is wrong, because the second peak and the dip are
        // looked up by index just below.
        ASSERT_EQ(t["peaks"].toArray().size(), twoPeaks ? 2 : 1) << table.out;
        if (twoPeaks) {
            // Half an hour of leeway: the tail of the first curve still adds to the second one
            // here and moves the maximum of their sum a little earlier.
            EXPECT_NEAR(t["peaks"].toArray()[1].toObject()["s"].toDouble(), second.peakTime(),
                        1800);
            const double dip = t["dips"].toArray()[0].toObject()["s"].toDouble();
            EXPECT_GT(dip, AdvectionDispersion{}.peakTime());
            EXPECT_LT(dip, second.peakTime());
        }
        // A case without phrases is one where nothing is amiss. The table must then stay silent:
        // no --end advised and no sentence that begins with the tracer's name.
        if (c.says.empty()) {
            EXPECT_EQ(advisedEnd(table.out), "") << table.out;
            EXPECT_EQ(table.out.find("Tracer 1 "), std::string::npos) << table.out;
        }
        if (!c.endGivesTheAnswer) continue;
        // The end the table advises, given, ends the analysis where the first curve is over.
        const std::string end = advisedEnd(table.out);
        ASSERT_NE(end, "") << table.out;
        // The command is put together anew from the same run.ppb, with the advised time exactly as
        // the table printed it, so this also shows that the program reads back its own way of
        // writing a time.
        const auto mended =
            run("breakthrough run.ppb --tracer 1 " + measured(f) + " --end '" + end + "' --json");
        ASSERT_EQ(mended.status, 0) << mended.err;
        const QJsonObject m = tracerOf(jsonOf(mended), 1);
        const AdvectionDispersion first;
        // The variance weighs each record by its squared distance from the mean. The 2 ppb from 40
        // h to 72 h are only some 2 % of the curve's area, 64 of 2778 ppb·h, yet add about 30 h²
        // to σ². The first curve's own variance comes back only if the advised end cuts them off.
        EXPECT_NEAR(m["variance_s2"].toDouble(), first.variance(), first.variance() * 0.02);
        EXPECT_EQ(m["tail"].toString(), "back");
    }
}

TEST_F(breakthroughCli, ADriftDownThatLeavesNoVarianceIsNamedAsOneWithTheEndThatMendsIt) {
    TracerFile f;
    f.records = 288 + 864;
    // The drift also runs through the day before the injection, where t is negative: at its
    // middle, 12 h before, it adds 0.12 ppb to the 0.5. Hence the 0.6 in the message below. Three
    // days after the injection the records lie about 0.84 ppb under that level.
    f.shift = [](double t) { return -0.01 / 3600 * t; };
    fixtures::writeTracerFile(dir / "run.ppb", f);
    const std::string args = "breakthrough run.ppb --tracer 1 " + measured(f);
    const auto o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("lie so far below the background of 0.6"), std::string::npos) << o.err;
    // The area stays positive, for the drift takes little more than 1 % off it. It is the variance
    // that is lost, through the great weight of late records, and the message must not blame the
    // area.
    EXPECT_EQ(o.err.find("no area"), std::string::npos) << o.err;
    const std::string end = advisedEnd(o.err);
    ASSERT_NE(end, "") << o.err;
    EXPECT_EQ(run(args + " --end '" + end + "'").status, 0);
}

TEST_F(breakthroughCli, ALoggerStartedAfterTheInjectionIsAnalysedWithTheBackgroundGiven) {
    TracerFile started, late;
    started.injection = -3600;    // an hour before the first record, the tracer not yet there
    late.injection = -15 * 3600;  // the first record on the rising limb
    // 576 records are 48 h. The first file therefore covers 1 h to 49 h after its injection and
    // the second 15 h to 63 h, so both hold the peak and the falling limb.
    for (TracerFile* f : {&started, &late}) f->records = 576;
    fixtures::writeTracerFile(dir / "started.ppb", started);
    fixtures::writeTracerFile(dir / "late.ppb", late);

    // Without records before the injection there is no background to take, so the run is refused,
    // and the refusal has to name the option that makes the analysis possible.
    const auto refused = run("breakthrough started.ppb --tracer 1 " + measured(started));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("lies outside started.ppb"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("with the background given (--background LEVEL)"), std::string::npos)
        << refused.err;

    // The blanks at both ends are needed, since this is joined between the file name and the
    // options of measured().
    const std::string given = " --tracer 1 --mass 1000 --background 0.5 ";
    const auto table = run("breakthrough started.ppb" + given + measured(started));
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("The records begin 1.000 h after the injection: the curve's start is "
                             "not seen, but the first records stand at background"),
              std::string::npos)
        << table.out;
    const auto json = run("breakthrough started.ppb" + given + measured(started) + " --json");
    // The first hour that was not recorded holds no tracer yet, so the full known answer is
    // expected, including the recovery and the first arrival.
    expectKnownAnswer(tracerOf(jsonOf(json), 1), *started.tracers[0], 300, started.noise);

    const auto cut = run("breakthrough late.ppb" + given + measured(late));
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.out.find("Tracer 1 already stands "), std::string::npos) << cut.out;
    EXPECT_NE(cut.out.find("above background at the first record: the curve began before the "
                           "records did"),
              std::string::npos)
        << cut.out;
    // The first record is already on the rising limb, so the arrival can't be dated: all the table
    // can give is the bound of 15 h at which the records begin.
    EXPECT_NE(cut.out.find("First arrival                    before 15.00 h"), std::string::npos)
        << cut.out;
    const QJsonObject t =
        tracerOf(jsonOf(run("breakthrough late.ppb" + given + measured(late) + " --json")), 1);
    // isNull() is false for a key that is absent, so this asks for the key to be there with the
    // value null. A reader of the JSON can then tell an arrival not seen from a field not known.
    EXPECT_TRUE(t["first_arrival_s"].isNull());
    EXPECT_DOUBLE_EQ(t["first_record_s"].toDouble(), 15 * 3600.0);
}

TEST_F(breakthroughCli, TheGapAndTheDateOrderAreReported) {
    TracerFile f;
    f.dayFirst = true;
    // With the injection at 08:00 the gap runs from 02:00 to 03:30 on the next day. The last
    // record before it is that of 01:55 and the first after it that of 03:30, so 95 min are
    // reported and not 90. That is more than ten usual steps of 5 min, the limit for a gap.
    f.gaps = {{f.injection + 18 * 3600, f.injection + 19 * 3600 + 1800}};
    fixtures::writeTracerFile(dir / "run.ppb", f);
    const auto o =
        run("breakthrough run.ppb --tracer 1 --injection '" + fixtures::injectionText(f) + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("dates read day first"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Gap: 95.00 min without records from 2026-06-02 01:55:00 to 2026-06-02 "
                         "03:30:00 (the usual step is 5.000 min), bridged by a straight line; "
                         "inside the curve of Tracer 1."),
              std::string::npos)
        << o.out;
}

// The number standing after `label` in the table, in the unit that follows it.
double tableFigure(const std::string& table, const std::string& label, const std::string& unit) {
    // The line break in front ties the label to the start of a line, so the same words inside a
    // sentence don't match. The first row that begins with the label is taken: "Peak " fits
    // several rows and relies on that of the peak time standing above the others.
    const size_t row = table.find("\n" + label);
    if (row == std::string::npos) {
        ADD_FAILURE() << "no row " << label << " in\n" << table;
        // NAN is near to nothing, so the caller's comparison fails as well and no figure is taken
        // for a good one.
        return NAN;
    }
    // Reading by blanks gives the number and then the next word as its unit. Where a second figure
    // follows on the row, the comma sticks to the unit, which is why the velocities are looked up
    // with "m/h,".
    std::istringstream in(table.substr(row + 1 + label.size()));
    double value = NAN;
    std::string got;
    in >> value >> got;
    EXPECT_EQ(got, unit) << label;
    return value;
}

TEST_F(breakthroughCli, TheTableShowsTheFiguresOfTheJsonEachWithItsUnit) {
    TracerFile f;
    fixtures::writeTracerFile(dir / "run.ppb", f);
    const std::string args = "breakthrough run.ppb " + measured(f) + " --mass 1000 --tracer 1";
    const auto table = run(args);
    const auto json = run(args + " --json");
    ASSERT_EQ(table.status, 0) << table.err;
    const QJsonObject t = tracerOf(jsonOf(json), 1);
    EXPECT_NE(table.out.find("Units:      ppb (µg/L), as the file's extension .ppb says"),
              std::string::npos)
        << table.out;
    // Each row ties a label of the table to a key of the JSON. The scale turns the SI value into
    // the unit shown: a velocity of 0.01389 m/s times 3600 is 50 m/h, and a variance in s² is
    // divided by 3600² for h².
    const struct {
        const char* label;
        const char* unit;
        const char* key;
        double scale;  // of the JSON's SI value to the table's unit
    } rows[] = {
        {"Background", "ppb", "background", 1},
        {"First arrival", "h", "first_arrival_s", 1 / kHour},
        {"Peak ", "h", "peak_s", 1 / kHour},
        {"Peak above background", "ppb", "peak_above_background", 1},
        {"Mean transit time t̄", "h", "mean_transit_time_s", 1 / kHour},
        {"Variance σ²", "h²", "variance_s2", 1 / (kHour * kHour)},
        {"Mean velocity x / t̄", "m/h,", "mean_velocity_m_per_s", kHour},
        {"Peak velocity x / t_peak", "m/h,", "peak_velocity_m_per_s", kHour},
        {"Dispersion D = σ² v³ / (2x)", "m²/h", "dispersion_m2_per_s", kHour},
        {"Dispersivity D / v", "m", "dispersivity_m", 1},
        {"Recovered mass Q ∫C dt", "g", "recovered_mass_g", 1},
        {"Recovery", "%", "recovery_percent", 1},
    };
    for (const auto& r : rows) {
        const double want = t[r.key].toDouble() * r.scale;
        // The table is rounded and the JSON is not. A figure shown with four digits is off by at
        // most 0.05 %, so a tenth of a percent passes rounding but not a wrong unit or a mixed-up
        // row.
        EXPECT_NEAR(tableFigure(table.out, r.label, r.unit), want, std::abs(want) * 1e-3)
            << r.label;
    }
    // Velocities in metres a day beside those an hour.
    const size_t row = table.out.find("Mean velocity");
    const std::string line = table.out.substr(row, table.out.find('\n', row) - row);
    EXPECT_NE(line.find(" m/d"), std::string::npos) << line;
}

TEST_F(breakthroughCli, ACalibrationTakesTurbidityAndCrossTalkOutOfTheCurves) {
    // Two tracers of different speed, dispersion and mass, and three turbidity events of up to
    // 100 NTU after rain, through the bundled calibration and through random realistic ones:
    // the instrument's signals of every lamp made from the concentrations (forward_model.h).
    // Read through one point of its own lamp, each tracer takes in turbidity and the other's
    // cross-talk, and its moments and mass drift by percents.
    TracerFile f;
    f.records = 288 + 864;
    AdvectionDispersion second;
    // At 35 m/h the second tracer has a mean of 28.6 h against 20 h, so the two curves overlap and
    // each is measured while the other is there. Its 2000 g must match the second value of --mass
    // below.
    second.velocity = 35.0 / 3600, second.dispersion = 700.0 / 3600, second.mass = 2000;
    f.tracers = {AdvectionDispersion{}, second, std::nullopt};
    f.unit = "mV";
    f.turbidity = {{34 * 3600, 40}, {42 * 3600, 100, 3600}, {60 * 3600, 25}};
    const std::string args = "breakthrough run.mv " + measured(f) + " --calibration cal.dat";
    for (const qv::Calibration& cal :
         {fixtures::exampleCalibration(), fixtures::randomCalibration(21, true, 4),
          fixtures::randomCalibration(22, false, 4), fixtures::randomCalibration(23, true, 4)}) {
        SCOPED_TRACE(cal.identifier);
        f.calibration = cal;
        // Calibration and data are written again in every round under the same two names, so the
        // arguments made before the loop serve for all of them. The data are made through the same
        // calibration that the program then reads.
        ASSERT_TRUE(qv::writeCalibration(dir / "cal.dat", cal, {2026, 5, 30}));
        fixtures::writeTracerFile(dir / "run.mv", f);
        const auto o = run(args + " --tracer all --mass 1000,2000 --json");
        ASSERT_EQ(o.status, 0) << o.err;
        const QJsonObject doc = jsonOf(o);
        EXPECT_EQ(doc["converted"].toString(), "calibration");
        EXPECT_TRUE(doc["corrected"].toObject()["turbidity"].toBool());
        EXPECT_TRUE(doc["corrected"].toObject()["cross_talk"].toBool());
        // The tolerances are wider than for a single tracer on clear water, yet narrower than the
        // errors that turbidity and cross-talk cause when they are left in.
        for (int t = 1; t <= 2; ++t) {
            SCOPED_TRACE(t);
            const QJsonObject tracer = tracerOf(doc, t);
            const AdvectionDispersion& curve = *f.tracers[static_cast<size_t>(t - 1)];
            EXPECT_NEAR(tracer["mean_transit_time_s"].toDouble(), curve.meanTime(),
                        curve.meanTime() * 0.02);
            EXPECT_NEAR(tracer["recovery_percent"].toDouble(), 100, 3);
            EXPECT_NEAR(tracer["variance_s2"].toDouble(), curve.variance(),
                        curve.variance() * 0.05);
            // The tracer's own lamp has the index t − 1, and the first standard on each lamp is
            // the water. The level reported as the water blank must be that one.
            EXPECT_NEAR(tracer["calibration"].toObject()["water_mv"].toDouble(),
                        cal.lamp[static_cast<size_t>(t - 1)][0], 1e-4);
        }
        // Tracer 3 was never injected: the turbidity and the others leave it at background.
        EXPECT_TRUE(tracerOf(doc, 3)["problem"].toString().startsWith("no signal above"))
            << tracerOf(doc, 3)["problem"].toString().toStdString();
    }
    // This runs on what the last round of the loop left in the folder, so the standards and the
    // decade points named below are those of the last calibration in the list.
    const auto table = run(args + " --tracer 2");
    ASSERT_EQ(table.status, 0) << table.err;
    for (const char* says :
         {"Units:      ppb (µg/L), converted from mV through the calibration file cal.dat\n"
          "Taken out:  the water blank, the cross-talk of each tracer on the other lamps and "
          "turbidity (standards of 1, 10 and 100 NTU)\n",
          "            Tracer 2 (Eosine): 3 decade points from 1 ppb to 100 ppb, straight in "
          "log-log between them\n"})
        EXPECT_NE(table.out.find(says), std::string::npos) << table.out;
    // The same figures as from the .ppb file qorvent convert writes.
    ASSERT_EQ(run("convert run.mv --calibration cal.dat").status, 0);
    const auto direct = run(args + " --tracer 1 --json");
    const auto viaFile = run("breakthrough run.ppb " + measured(f) + " --tracer 1 --json");
    // One part in a million leaves no room for the two ways to differ: the conversion within the
    // analysis and that of qorvent convert have to agree on the blank, the cross-talk and the
    // turbidity.
    for (const char* key : {"mean_transit_time_s", "variance_s2", "recovered_mass_g", "peak_s"})
        EXPECT_NEAR(tracerOf(jsonOf(direct), 1)[key].toDouble(),
                    tracerOf(jsonOf(viaFile), 1)[key].toDouble(),
                    1e-6 * std::abs(tracerOf(jsonOf(viaFile), 1)[key].toDouble()))
            << key;
}

TEST_F(breakthroughCli, WithoutARecordBeforeTheInjectionTheLowestRecordsAreTheBackground) {
    TracerFile f;
    // The first record is the injection itself, so none lies before it. Of the 576 records
    // analysed, 5 % are 28.8, cut to the 28 the message names.
    f.injection = 0;
    f.records = 576;
    fixtures::writeTracerFile(dir / "run.ppb", f);
    const auto taken = run("breakthrough run.ppb --tracer 1 " + measured(f));
    // Only the statement of where the level came from is checked here. The median of the lowest
    // records of a noisy background lies somewhat under the true level, so the known answer is
    // asked for only with the level given.
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_NE(taken.out.find("Background: no record before the injection: the median of the "
                             "lowest 5 % (28 records) of those analysed"),
              std::string::npos)
        << taken.out;
    // The level given instead gives the known answer.
    const auto given = run("breakthrough run.ppb --tracer 1 --mass 1000 --background 0.5 " +
                           measured(f) + " --json");
    ASSERT_EQ(given.status, 0) << given.err;
    expectKnownAnswer(tracerOf(jsonOf(given), 1), *f.tracers[0], 300, f.noise);
}

TEST_F(breakthroughCli, AllTracersGiveThoseWithASignalAndNameTheOthers) {
    TracerFile f;  // tracer 1 alone was injected
    fixtures::writeTracerFile(dir / "run.ppb", f);
    // Without --tracer all three are analysed. One that has a signal is enough for exit status 0;
    // the others are named on standard error, which keeps standard output readable as JSON, and
    // again in their own "problem" field.
    const auto o = run("breakthrough run.ppb " + measured(f) + " --json");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("Tracer 2: no signal above background"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Tracer 3: no signal above background"), std::string::npos) << o.err;
    const QJsonObject doc = jsonOf(o);
    EXPECT_TRUE(tracerOf(doc, 1).contains("mean_transit_time_s"));
    EXPECT_TRUE(tracerOf(doc, 3)["problem"].toString().startsWith("no signal above background"));
}

TEST_F(breakthroughCli, WrongInputEndsWithExitOneAndWhatToMend) {
    TracerFile f;
    // Tracer 2 is left out on purpose: it is the one the case without a signal asks for.
    f.tracers = {AdvectionDispersion{}, std::nullopt, AdvectionDispersion{}};
    f.unit = "mV";
    fixtures::writeTracerFile(dir / "run.mv", f);
    qv::Calibration cal;
    cal.identifier = "QV7";
    // The values of each lamp stand in the order of these names: water, the three tracers, then
    // the turbidity standards. lamp[1] therefore gives 10 mV for water and 8 mV for Eosine, the
    // two figures quoted in the refusal.
    cal.standardNames = {"Water", "Uranine", "Eosine", "Sulphorhod", "1", "10", "100"};
    cal.tracerConcentration = 100.0f;
    cal.lamp[0] = {10, 500, 0, 0, 0, 0, 0};
    cal.lamp[1] = {10, 10, 8, 10, 10, 10, 10};  // the Eosine standard gives less than water
    ASSERT_TRUE(qv::writeCalibration(dir / "Calibrat.dat", cal, {2026, 5, 30}));
    // An injection time inside the records, so that in the cases that use it only the option
    // behind it is wrong.
    const std::string at = " --injection '2026-06-01 08:00'";
    // The first two times lie one step of 5 min outside the file, before its first record at 08:00
    // and after its last at 07:55, and so test both limits as closely as the records allow.
    const struct {
        std::string args;
        std::string says;
    } cases[] = {
        {"--injection '2026-05-31 07:55'", "the injection time 2026-05-31 07:55:00 lies outside"},
        {"--injection '2026-06-03 08:00'",
         "lies outside run.mv, whose records run from "
         "2026-05-31 08:00:00 to 2026-06-03 07:55:00"},
        {at + " --tracer 2",
         "Tracer 2: no signal above background: never 3 records in a row "
         "above background + 3 × noise"},
        {at + " --distance 0", "--distance must be above 0 (metres from the injection"},
        {at + " --distance -5", "--distance must be above 0"},
        {at + " --discharge 0", "--discharge must be above 0 (litres per second"},
        {at + " --mass -1", "--mass must be above 0"},
        {at + " --ppb-per-mv 0", "--ppb-per-mv must be above 0"},
        {at + " --tracer 2 --calibration Calibrat.dat",
         "gives L2 = 8.00 mV for the standard of Tracer 2 (Eosine), not above the water "
         "standard's 10.00 mV on that lamp"},
        {at + " --calibration missing.dat", "calibration file: "},
        {at + " --end '2026-06-01 07:00'", "--end 2026-06-01 07:00:00 is not after the injection"},
    };
    for (const auto& c : cases) {
        // Input that is well formed but can't be analysed ends with 1, misuse of the options with
        // 2 as in WrongUsageEndsWithExitTwo. Standard output must stay empty, so that a script
        // never takes up half a result.
        const auto o = run("breakthrough run.mv " + c.args);
        EXPECT_EQ(o.status, 1) << c.args << "\n" << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << "\n" << o.err;
        EXPECT_EQ(o.out, "") << c.args;
    }
    // A file that is absent and a folder with the name of a data file count as wrong input too,
    // not as wrong usage.
    EXPECT_EQ(run("breakthrough absent.mv" + at).status, 1);
    fs::create_directory(dir / "folder.mv");
    EXPECT_EQ(run("breakthrough folder.mv" + at).status, 1);
}

TEST_F(breakthroughCli, RecordsOutOfTimeOrderAreRefusedUnlessTheEndComesBefore) {
    // The logger's clock set back: the file's first records stand again after its last.
    TracerFile f;
    fixtures::writeTracerFile(dir / "run.ppb", f);
    const std::string text = readFile(dir / "run.ppb");
    size_t firstRecord = 0;
    // Three line ends are passed, so this comes to stand on the first record behind the heading
    // lines.
    for (int line = 0; line < 3; ++line) firstRecord = text.find('\n', firstRecord) + 1;
    // The stream is a temporary and is closed at the end of the statement, so the records are on
    // disk before the program starts. Binary mode adds them without changing their line ends. The
    // copied records begin at 2026-05-31 08:00, behind the last one of 2026-06-03 07:55: that is
    // the step back the message names.
    std::ofstream(dir / "run.ppb", std::ios::binary | std::ios::app)
        << text.substr(firstRecord, 105 * 10);
    const std::string args = "breakthrough run.ppb --tracer 1 " + measured(f);
    const auto refused = run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the records' times in run.ppb go back from 2026-06-03 07:55:00 to "
                               "2026-05-31 08:00:00"),
              std::string::npos)
        << refused.err;
    // An end ahead of the step back leaves only records in order, so the same file is accepted.
    EXPECT_EQ(run(args + " --end '2026-06-03 07:00'").status, 0);
    // The end at the last record in time order, as the message advises, ends the records there;
    // one past it is refused with the time that serves.
    const auto last = run(args + " --end '2026-06-03 07:55' --json");
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(jsonOf(last)["end"].toString(), "2026-06-03 07:55:00");
    const auto past = run(args + " --end '2026-06-03 07:56'");
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("give --end at or before 2026-06-03 07:55:00"), std::string::npos)
        << past.err;
}

// The data file and, where it is used, the injection time are good, so exit status 2 comes from
// the arguments alone. Calibrat.dat is never written here: the clash of the two conversions has to
// be told without it.
TEST_F(breakthroughCli, WrongUsageEndsWithExitTwo) {
    TracerFile f;
    fixtures::writeTracerFile(dir / "run.ppb", f);
    const std::string at = " --injection '2026-06-01 08:00'";
    const struct {
        std::string args;
        std::string says;
    } cases[] = {
        {"run.ppb --injection '01.06.2026 08:00'", "--injection takes the time in the logger's"},
        {"run.ppb --injection '2026-06-31 08:00'", "--injection takes"},
        {"run.ppb" + at + " --end tomorrow", "--end takes a time"},
        {"run.ppb" + at + " --ppb-per-mv 0.2",
         "run.ppb holds ppb already (as the file's "
         "extension .ppb says); --ppb-per-mv converts"},
        {"run.ppb" + at + " --background 0,5", "--background takes auto or a number"},
        {"run.ppb" + at + " --tracer 4", "--tracer"},
        {"run.ppb" + at + " --mass 1000,500,250,125",
         "--mass takes one mass for every tracer analysed, or one for each of them"},
        {"run.ppb" + at + " --tracer 2 --mass 1000,500", "(at most 1 here), not 2"},
        {"run.ppb" + at + " --ppb-per-mv 0.2 --calibration Calibrat.dat", "excludes"},
        {"run.ppb", "--injection is required"},
        {"run.ppb" + at + " -o picture.txt", "give it the extension .png or .svg"},
        {"run.ppb" + at + " -o run.ppb", "would overwrite the data file"},
    };
    for (const auto& c : cases) {
        const auto o = run("breakthrough " + c.args);
        EXPECT_EQ(o.status, 2) << c.args << "\n" << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << "\n" << o.err;
    }
    // A refused picture name must leave nothing behind in the folder.
    EXPECT_FALSE(fs::exists(dir / "picture.txt"));
}

TEST_F(breakthroughCli, APictureMarksTheInjectionBackgroundArrivalPeakAndMeanTime) {
    TracerFile f;
    fixtures::writeTracerFile(dir / "run.ppb", f);
    const std::string args = "breakthrough run.ppb --tracer 1 " + measured(f);
    const auto svg = run(args + " -o curve.svg");
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_NE(svg.out.find("Picture:    curve.svg"), std::string::npos) << svg.out;
    const std::string text = readFile(dir / "curve.svg");
    // The legends are searched as plain text in the SVG. The figures are cut off after the digits
    // that the noise doesn't change: the peak is looked for as "19." and the mean as "20.0".
    for (const char* legend :
         {"Injection 2026-06-01 08:00:00", "Tracer 1 background 0.5", "Tracer 1 first arrival",
          "Tracer 1 peak 19.", "Tracer 1 mean transit time 20.0"})
        EXPECT_NE(text.find(legend), std::string::npos) << legend;
    const auto png = run(args + " -o curve.png");
    ASSERT_EQ(png.status, 0) << png.err;
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString((dir / "curve.png").string())));
    EXPECT_EQ(image.size(), QSize(1200, 700));
}

// The cells of a table row: after the label, split where two or more blanks stand.
std::vector<std::string> rowCells(const std::string& table, const std::string& label) {
    // Unlike tableFigure, this keeps a whole cell with its single blanks: "500.0 m²/h    500.2 ±
    // 3.1 m²/h" gives two cells, the second with its interval. A row that holds the moments'
    // figure alone gives one, which the tests use to see that no fit stands beside it.
    const size_t row = table.find("\n" + label);
    if (row == std::string::npos) {
        ADD_FAILURE() << "no row " << label << " in\n" << table;
        return {};
    }
    const size_t from = row + 1 + label.size();
    const std::string line = table.substr(from, table.find('\n', from) - from);
    std::vector<std::string> cells;
    size_t at = line.find_first_not_of(' ');
    while (at != std::string::npos) {
        // Two blanks end a cell; without them the rest of the line is the last one. Blanks at the
        // end of the line add no empty cell, for the next search then finds nothing and ends the
        // loop.
        const size_t end = line.find("  ", at);
        cells.push_back(line.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? end : line.find_first_not_of(' ', end);
    }
    return cells;
}

// The low and high of a figure's 95 % interval in the JSON.
std::pair<double, double> intervalOf(const QJsonObject& fit, const char* key) {
    // When the key is absent the array is empty and both ends read as 0. The checks that the upper
    // end reaches a known positive value then fail, as they should.
    const QJsonArray a = fit[QString(key) + "_ci95"].toArray();
    return {a[0].toDouble(), a[1].toDouble()};
}

TEST_F(breakthroughCli, TheFitStandsBesideTheMomentsWithIntervalsThatHoldTheKnownAnswer) {
    TracerFile f;
    f.noise = 4;  // 1 % of the peak
    fixtures::writeTracerFile(dir / "run.ppb", f);
    const AdvectionDispersion& curve = *f.tracers[0];
    const std::string args =
        "breakthrough run.ppb " + measured(f) + " --mass 1000 --tracer 1 --fit";
    const auto table = run(args);
    ASSERT_EQ(table.status, 0) << table.err;
    const auto json = run(args + " --json");
    const QJsonObject t = tracerOf(jsonOf(json), 1);
    const QJsonObject fit = t["fit"].toObject();
    ASSERT_TRUE(fit["converged"].toBool()) << json.out;
    const struct {
        const char* key;
        double known;
    } figures[] = {
        {"mean_transit_time_s", curve.meanTime()},
        {"variance_s2", curve.variance()},
        {"mean_velocity_m_per_s", curve.velocity},
        {"dispersion_m2_per_s", curve.dispersion},
        {"dispersivity_m", curve.dispersion / curve.velocity},
        {"recovery_percent", 100},
        {"background", f.background},
    };
    // An interval holds the known value when its lower end is not above it and its upper end not
    // below it. A 95 % interval misses now and then, but the noise is seeded, so the outcome is
    // the same at every run.
    for (const auto& figure : figures) {
        const auto [low, high] = intervalOf(fit, figure.key);
        EXPECT_LE(low, figure.known) << figure.key;
        EXPECT_GE(high, figure.known) << figure.key;
    }
    const auto [dlow, dhigh] = intervalOf(fit, "dispersion_m2_per_s");
    // Holding the known value is not enough, since a very wide interval would do so too; this asks
    // for one narrower than 5 % of D.
    EXPECT_LT(dhigh - dlow, 0.05 * curve.dispersion);
    // The 48 h from the injection to the end of the file are 576 records, and the fit takes five
    // parameters from them.
    EXPECT_EQ(fit["degrees_of_freedom"].toInt(), 576 - 5);
    // Where the curve fits, what remains is the noise put into the file. A misfit in shape would
    // raise this figure above it.
    EXPECT_NEAR(fit["rms_residual"].toDouble(), f.noise, 0.1 * f.noise);
    EXPECT_TRUE(fit["agrees_with_moments"].toBool()) << json.out;
    // The table holds the moments' figure and beside it the fit's with its interval.
    const size_t head = table.out.find("moments");
    ASSERT_NE(head, std::string::npos) << table.out;
    const std::string line = table.out.substr(head, table.out.find('\n', head) - head);
    EXPECT_NE(line.find("  fit, 95 % interval"), std::string::npos) << line;
    const std::vector<std::string> d = rowCells(table.out, "Dispersion D = σ² v³ / (2x)");
    ASSERT_EQ(d.size(), 2u) << table.out;
    EXPECT_NEAR(std::stod(d[0]), t["dispersion_m2_per_s"].toDouble() * kHour, 0.1);
    double value = 0, half = 0;
    // The result counts only the two numbers converted. The ± between them has to match for the
    // second to be read, while the unit behind it has no part in the count.
    ASSERT_EQ(std::sscanf(d[1].c_str(), "%lf ± %lf m²/h", &value, &half), 2) << d[1];
    // The JSON gives the two ends of the interval, the table its middle and half its width, so one
    // is worked out from the other: ends of 490 and 510 are 500 ± 10. The tolerance of 0.1 m²/h is
    // for the rounding of the table.
    const auto [low, high] = intervalOf(fit, "dispersion_m2_per_s");
    EXPECT_NEAR(value, (low + high) / 2 * kHour, 0.1);
    EXPECT_NEAR(half, (high - low) / 2 * kHour, 0.1);
    EXPECT_EQ(rowCells(table.out, "Peak velocity x / t_peak").size(), 1u);  // the moments' alone
    EXPECT_NE(table.out.find("Fit: the curve of advection and dispersion and the background"),
              std::string::npos)
        << table.out;
    EXPECT_EQ(table.out.find("disagree"), std::string::npos) << table.out;

    // Without a distance, the fit is in time: the mean and spread of the transit times.
    const auto inTime = run("breakthrough run.ppb --injection '" + fixtures::injectionText(f) +
                            "' --tracer 1 --fit --json");
    ASSERT_EQ(inTime.status, 0) << inTime.err;
    // D = σ² v³ / (2x) needs the distance x. Without it the fit can give times and their spread,
    // and the field must be absent rather than hold a figure without meaning.
    const QJsonObject timeFit = tracerOf(jsonOf(inTime), 1)["fit"].toObject();
    EXPECT_FALSE(timeFit.contains("dispersion_m2_per_s"));
    const auto [mlow, mhigh] = intervalOf(timeFit, "mean_transit_time_s");
    EXPECT_LE(mlow, curve.meanTime());
    EXPECT_GE(mhigh, curve.meanTime());
}

TEST_F(breakthroughCli, FitAndMomentsThatDisagreeAreToldWithWhatTheRecordsShow) {
    TracerFile f;
    f.records = 288 + 864;
    AdvectionDispersion second;
    second.velocity = 30.0 / 3600;
    // Each case breaks the assumption of one complete curve in a different way, and the phrases
    // ask for the reason that fits it: records that stop at 23 h while the fitted curve goes on,
    // two paths where the fit has one, and a background that rises under the tail.
    const struct {
        const char* name;
        std::function<double(double)> shift;
        long endAfterInjection;
        std::vector<std::string> says;
    } cases[] = {
        {"the records end on the falling limb",
         nullptr,
         23 * 3600,
         {"σ² ",
          "The records miss part of the curve the fit finds: the tail, cut short by the "
          "end of the records"}},
        {"a second flow path",
         [&](double t) { return second.at(t); },
         0,
         {"The records hold 2 peaks, which no one curve of advection and dispersion describes",
          "analyses the first peak alone", "times the noise of the records"}},
        {"the probe out and back in: +2 ppb from 40 h",
         [](double t) { return t >= 40 * 3600 ? 2.0 : 0.0; },
         0,
         {"The records hold more tracer late than one curve of advection and dispersion does: "
          "the background that rose under the tail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.shift = c.shift;
        // The file is the same for the table and for the JSON run below, so both speak of the same
        // disagreement.
        const std::string args = writeRun(dir, f, c.endAfterInjection, "--fit");
        const auto o = run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("Tracer 1: the moments and the fit disagree beyond their "
                             "uncertainty"),
                  std::string::npos)
            << o.out;
        for (const std::string& words : c.says)
            EXPECT_NE(o.out.find(words), std::string::npos) << words << "\n" << o.out;
        const QJsonObject fit = tracerOf(jsonOf(run(args + " --json")), 1)["fit"].toObject();
        EXPECT_FALSE(fit["agrees_with_moments"].toBool());
        EXPECT_TRUE(fit["disagreement"].toString().startsWith("Tracer 1: the moments and the fit"));
    }
}

TEST_F(breakthroughCli, AFitThatCannotBeMadeIsSaidAndTheMomentsStillGiven) {
    TracerFile f;
    // No tracer is injected, so the shift alone stands above background and its shape is fully set
    // by the case.
    f.tracers = {std::nullopt, std::nullopt, std::nullopt};
    // The second shift lasts 1500 s, five records at steps of 300 s: enough for an arrival, which
    // takes three in a row, but not for the fit, which takes ten. The first has plenty of records,
    // but with the flat top and steep sides that no such curve has.
    const struct {
        const char* name;
        std::function<double(double)> shift;
        const char* says;
    } cases[] = {
        {"a plateau", [](double t) { return t > 5 * 3600 && t < 30 * 3600 ? 100.0 : 0.0; },
         "the fit gives nothing: no advection–dispersion curve fits the records"},
        {"five records above background",
         [](double t) { return t >= 10 * 3600 && t < 10 * 3600 + 1500 ? 2000.0 : 0.0; },
         "the fit gives nothing: too few records above background + 3 × noise to fit a curve "
         "(5; it takes 10)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.shift = c.shift;
        fixtures::writeTracerFile(dir / "run.ppb", f);
        const std::string args = "breakthrough run.ppb --tracer 1 --fit " + measured(f);
        const auto o = run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find(c.says), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("the moments are given alone"), std::string::npos) << o.out;
        // A single cell means that the moments stand alone, with nothing in the column of the fit.
        EXPECT_EQ(rowCells(o.out, "Mean transit time t̄").size(), 1u) << o.out;
        const QJsonObject t = tracerOf(jsonOf(run(args + " --json")), 1);
        EXPECT_TRUE(t.contains("variance_s2"));
        EXPECT_FALSE(t["fit"].toObject()["converged"].toBool());
        // The JSON gives the reason without the opening words of the table, which are cut off here
        // by their length. Each `says` above therefore has to begin with exactly those words.
        EXPECT_TRUE(t["fit"].toObject()["problem"].toString().startsWith(
            QString::fromUtf8(c.says).mid(QString("the fit gives nothing: ").size())));
    }
}

TEST_F(breakthroughCli, WhereTheMomentsGiveNoVarianceTheFitGivesTheSpread) {
    // Noise of 5 % of the peak over three days: the tail's noise, weighed by (t − t̄)², leaves
    // the moments no variance.
    TracerFile f;
    f.records = 288 + 864;
    f.noise = 20;
    // Whether the noise leaves a variance depends on the draw: a record at 70 h counts (70 − 20)²
    // = 2500 h² times its deviation, with either sign. Seeds are tried in turn, and the first one
    // whose moments fail is used for all the checks.
    for (unsigned seed = 1; seed < 100; ++seed) {
        f.seed = seed;
        fixtures::writeTracerFile(dir / "run.ppb", f);
        const auto moments = run("breakthrough run.ppb --tracer 1 " + measured(f));
        if (moments.status == 0) continue;
        EXPECT_NE(moments.err.find("the variance of the curve comes out at or below 0"),
                  std::string::npos)
            << moments.err;
        EXPECT_NE(moments.err.find("or give --fit"), std::string::npos) << moments.err;
        const auto fitted = run("breakthrough run.ppb --tracer 1 --fit " + measured(f));
        // The same records that ended with status 1 must now end with 0, because the fit supplies
        // the spread that the moments can't.
        ASSERT_EQ(fitted.status, 0) << fitted.err;
        EXPECT_NE(fitted.out.find("Tracer 1: the moments give no variance"), std::string::npos)
            << fitted.out;
        const std::vector<std::string> d = rowCells(fitted.out, "Dispersion D = σ² v³ / (2x)");
        ASSERT_EQ(d.size(), 2u) << fitted.out;
        EXPECT_EQ(d[0], "—");
        const QJsonObject t =
            tracerOf(jsonOf(run("breakthrough run.ppb --tracer 1 --fit --json " + measured(f))), 1);
        // The key stays in the JSON with the value null, as the table keeps the row and shows a
        // dash in the moments' column.
        EXPECT_TRUE(t["variance_s2"].isNull());
        EXPECT_NEAR(t["fit"].toObject()["dispersion_m2_per_s"].toDouble(), f.tracers[0]->dispersion,
                    0.1 * f.tracers[0]->dispersion);
        return;
    }
    // Reached only when all 99 draws gave a variance. The test then fails instead of passing
    // without having checked anything.
    FAIL() << "no draw left the moments without a variance";
}

TEST_F(breakthroughCli, AnInjectionThatLastedIsTakenOffTheMomentsAndSpreadsTheFittedCurve) {
    // Two hours at a constant rate: the file's curve is the instantaneous one averaged over them.
    TracerFile f;
    const AdvectionDispersion curve;
    const double t0 = 2 * 3600;
    f.tracers = {std::nullopt, std::nullopt, std::nullopt};
    // The average is taken over 240 slices of 30 s, each set at its middle: 15 s, 45 s and so on
    // to 7185 s after the start. `curve` and `t0` are held by reference and have to outlive the
    // writing of the file.
    f.shift = [&](double t) {
        double sum = 0;
        for (int k = 0; k < 240; ++k) sum += curve.at(t - (k + 0.5) * t0 / 240);
        return sum / 240;
    };
    fixtures::writeTracerFile(dir / "run.ppb", f);
    // The 120 min are the t0 above and have to change with it. The corrections in the message
    // follow from them: 120 / 2 = 60 min off the mean, and (2 h)² / 12 = 0.3333 h² off the
    // variance.
    const std::string args =
        "breakthrough run.ppb --tracer 1 --fit --injection-duration 120 " + measured(f);
    const auto table = run(args);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("Injection: it lasted 120.0 min; the moments are those of an "
                             "instantaneous injection, t₀ / 2 = 60.00 min taken off t̄ and t₀² / "
                             "12 = 0.3333 h² off σ²; the fit spreads its curve over the "
                             "injection (a convolution)."),
              std::string::npos)
        << table.out;
    const QJsonObject t = tracerOf(jsonOf(run(args + " --json")), 1);
    // The known values are those of the instantaneous curve. Left uncorrected, the mean would be
    // an hour late, 5 % of 20 h, while 0.2 % allows only 2.4 min.
    EXPECT_NEAR(t["mean_transit_time_s"].toDouble(), curve.meanTime(), 0.002 * curve.meanTime());
    EXPECT_NEAR(t["variance_s2"].toDouble(), curve.variance(), 0.01 * curve.variance());
    const auto [low, high] = intervalOf(t["fit"].toObject(), "dispersion_m2_per_s");
    EXPECT_LE(low, curve.dispersion);
    EXPECT_GE(high, curve.dispersion);
    // "nan" reads as a number, but is no duration. Like a negative one it counts as wrong input,
    // with exit status 1.
    for (const char* wrong : {"-5", "nan"}) {
        const auto o = run("breakthrough run.ppb --tracer 1 --injection-duration " +
                           std::string(wrong) + " " + measured(f));
        EXPECT_EQ(o.status, 1) << wrong << o.err;
        EXPECT_NE(o.err.find("--injection-duration takes the minutes the injection lasted"),
                  std::string::npos)
            << o.err;
    }
}

TEST_F(breakthroughCli, APictureWithTheFitDrawsTheFittedCurveOverTheRecordsAndTheResidualsBelow) {
    TracerFile f;
    fixtures::writeTracerFile(dir / "run.ppb", f);
    const std::string args = "breakthrough run.ppb --tracer 1 --fit " + measured(f);
    // The same arguments serve for both pictures: the SVG is read for its words, the PNG only for
    // its size.
    ASSERT_EQ(run(args + " -o curve.svg").status, 0);
    const std::string text = readFile(dir / "curve.svg");
    for (const char* words : {"Tracer 1 fitted curve, t̄ 20.0",
                              "Residuals: the records less the "
                              "fitted curve, ppb",
                              "no residual"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
    ASSERT_EQ(run(args + " -o curve.png").status, 0);
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString((dir / "curve.png").string())));
    // The panel of the residuals adds 280 pixels below the picture and leaves the 1200 × 700 of
    // the curve as they are without a fit.
    EXPECT_EQ(image.size(), QSize(1200, 700 + 280));
}

}  // namespace
