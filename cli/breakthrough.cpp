// `qorvent breakthrough`: the answers of a tracer test from a data file and the time of the
// injection. It runs in `qorvent` itself, without Qt; with a picture (-o) in `qorvent-qt`.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

#include "cli/breakthrough_run.h"
#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/conversion_support.h"
#include "cli/datafile_support.h"
#include "common/calfile_reader.h"
#include "common/path_text.h"
#include "common/textfile.h"

namespace cli {

namespace {

// Null until setBreakthroughPictureWriter is called. While it is null, runBreakthrough refuses -o
// before it opens the data file.
PictureWriter pictureWriter = nullptr;

// The command line as typed. Times and the background stay text here, because runBreakthrough
// parses them itself and gives its own message and exit status for a bad one. An empty optional
// means the option was not given, which is different from a given 0.
struct BreakthroughOptions {
    fs::path data;
    std::string injection;
    std::string tracer = "all";
    std::optional<double> distance, discharge, ppbPerMv;
    // Empty without --mass. One entry serves every tracer analysed; several go to the tracers by
    // position, not by tracer number.
    std::vector<double> masses;
    std::optional<std::string> units;
    std::optional<fs::path> calibration;
    std::string background = "auto";
    std::optional<std::string> end;
    bool json = false;
    bool fit = false;
    std::optional<double> injectionMinutes;
    std::optional<fs::path> output;
    std::string dates = "auto";
    ConversionOptions model;
};

// The values of a data file's columns are written with two decimals, those of a .ppb file with
// three, as `qorvent convert` writes them; a conversion through the calibration file is taken
// at the same step, so that it gives what its .ppb file would.
constexpr double kFileStep = 0.01;
constexpr double kPpbStep = 0.001;

// Why a figure the user gave cannot serve, or nothing.
std::optional<std::string> positiveProblem(const std::optional<double>& value, const char* option,
                                           const char* what) {
    // A value not given passes. The comparison alone would turn away NaN but let infinity through,
    // hence isfinite.
    if (!value || (std::isfinite(*value) && *value > 0)) return std::nullopt;
    return std::string(option) + " must be above 0 (" + what + "), not " + numberText(*value);
}

// The unit of the file's signals, and how it was told.
struct FileUnit {
    bool ppb = false;
    // A clause that is set into messages after "holds ppb already" or "its values are taken as",
    // so it has to read on from them.
    std::string from;
};

// Decides from the options and the file's name alone, without opening the file, so that
// optionProblem can refuse a second conversion to ppb before anything is read. --units wins over
// the extension: a .ppb file with --units mv counts as mV.
FileUnit fileUnitOf(const BreakthroughOptions& o) {
    if (o.units) {
        const bool ppb = *o.units == "ppb";
        return {ppb, ppb ? "as --units ppb says" : "as --units mv says"};
    }
    if (qv::equalsIgnoringCase(qv::pathText(o.data.extension()), ".ppb"))
        return {true, "as the file's extension .ppb says"};
    return {false, "as for any file not named .ppb"};
}

// Standards are indexed by the tracer's own number, 1 to 3, since index 0 is the water blank. No 1
// is taken off here, unlike for options.tracers in calibrate.
std::string standardName(const qv::Calibration& cal, int tracer) {
    const std::string& name = cal.standardNames[static_cast<size_t>(tracer)];
    return name.empty() ? "" : " (" + name + ")";
}

// Every tracer converted through the whole calibration at once, so that each one's cross-talk
// and turbidity are taken out of the others: a tracer whose calibration cannot serve is left
// out of the equations, and gets the reason as its problem when it is analysed. False after
// telling why the calibration converts nothing.
bool calibrate(BreakthroughRun& run, const qv::Calibration& cal, const fs::path& path,
               concentration::Options options) {
    // The names are completed first, so that the problems told at the end of runBreakthrough carry
    // the standard's name too.
    for (TracerRun& tracer : run.tracers) tracer.name += standardName(cal, tracer.tracer);
    // Gives null for a tracer that the model solves for but that --tracer did not ask for. Such a
    // tracer has no entry in run.tracers to hold a problem.
    const auto analysed = [&](int t) -> TracerRun* {
        for (TracerRun& tracer : run.tracers)
            if (tracer.tracer == t) return &tracer;
        return nullptr;
    };
    concentration::Build built;
    // Builds again with fewer tracers until a model comes out. If tracer 2 is refused,
    // options.tracers[1] goes false and the next pass leaves it out. A refusal of tracer 0
    // concerns the whole calibration and ends the command. The loop relies on build naming a
    // refusal whenever it gives no model, since nothing else changes the options between passes.
    for (;;) {
        built = concentration::build(cal, options);
        if (built.model) break;
        for (const concentration::Refusal& r : built.refusals) {
            if (r.tracer == 0) {
                complain(refusalText(path, r) +
                         (r.turbidity ? "; measure the turbidity standards again, or give "
                                        "--no-turbidity"
                                      : ""));
                return false;
            }
            // options is this function's own copy, so the caller's choice of tracers stays as it
            // was.
            options.tracers[static_cast<size_t>(r.tracer - 1)] = false;
            // With --tracer 1, a refusal of tracer 2 lands here with no entry to write to: the
            // tracer leaves the equations and no message is given at this point.
            if (TracerRun* t = analysed(r.tracer))
                t->problem = refusalText(path, r) +
                             ", so its signals cannot be converted to ppb; calibrate the tracer "
                             "again, or give --ppb-per-mv";
        }
    }
    // Has to come before the loop below, which reads each tracer's signals and solvability from
    // run.model.
    run.model = std::move(built.model);
    for (TracerRun& tracer : run.tracers) {
        const concentration::Tracer& t = run.model->tracer(tracer.tracer);
        tracer.standard = StandardSignals{t.water, t.standard, cal.tracerConcentration};
        // A tracer refused above keeps its more exact reason; the general text is for one that has
        // no problem yet but that the model does not solve.
        if (tracer.problem.empty() && !run.model->solves(tracer.tracer))
            tracer.problem = concentration::leftOutText(*run.model, tracer.tracer) +
                             ", so its signals cannot be converted to ppb";
    }
    // True even if every tracer now has a problem. runBreakthrough skips those tracers and fails
    // when none is left to analyse.
    return true;
}

// The tracers asked for, converted as the options say; false after telling why not.
bool prepareTracers(const BreakthroughOptions& o, BreakthroughRun& run) {
    // std::stoi cannot throw here, because the check on --tracer lets through nothing but 1, 2, 3
    // and all.
    const std::vector<int> asked =
        o.tracer == "all" ? std::vector<int>{1, 2, 3} : std::vector<int>{std::stoi(o.tracer)};
    // Every tracer is solved for, whichever are analysed.
    const auto options = modelOptions(o.model);
    if (!options) return false;
    std::optional<qv::Calibration> cal;
    // The calibration is read inside the condition, and only if one was named. Without
    // --calibration cal stays empty, calibrate is not called and run.model is not set.
    if (o.calibration && !(cal = readCalibration(*o.calibration))) return false;
    for (int t : asked) {
        TracerRun tracer;
        tracer.tracer = t;
        tracer.name = "Tracer " + std::to_string(t);
        // One mass serves every tracer; several are the first tracers' in their order.
        if (o.masses.size() == 1)
            tracer.mass = o.masses.front();
        else if (run.tracers.size() < o.masses.size())
            tracer.mass = o.masses[run.tracers.size()];
        // Not set with --calibration: there runBreakthrough hands the analysis a file already
        // converted to ppb, and a factor on top would convert twice.
        if (o.ppbPerMv) tracer.conversion.factor = *o.ppbPerMv;
        run.tracers.push_back(std::move(tracer));
    }
    // Comes after the loop because calibrate looks up the tracers in run.tracers to give them
    // names, standards and problems.
    return !cal || calibrate(run, *cal, *o.calibration, *options);
}

// Gives an empty text for a fit without a problem. The texts have no full stop, since fitTracer
// may append one to the tracer's own problem.
std::string fitProblemText(const breakthrough::TransportFit& fit) {
    switch (fit.problem) {
        case breakthrough::FitProblem::TooFewRecords:
            return "too few records above background + 3 × noise to fit a curve (" +
                   std::to_string(fit.recordsAbove) + "; it takes " +
                   std::to_string(breakthrough::kFitMinRecords) + ")";
        case breakthrough::FitProblem::NotConverged:
            return "no advection–dispersion curve fits the records (no least sum of squares "
                   "within " +
                   std::to_string(breakthrough::kFitMaxIterations) +
                   " steps, or one of a curve far past the records): they may not have its shape; "
                   "look at the picture (-o)";
        case breakthrough::FitProblem::Undetermined:
            return "at the least sum of squares the records cannot tell the curve's figures "
                   "apart: they hold too little of it";
        default:
            return {};
    }
}

// Turns the outcome of an analysis into advice for the user. An empty text means that the moments
// gave an answer: runBreakthrough counts such tracers as analysed, and fitTracer tests the same
// text to see whether the fit has to stand in.
std::string problemOf(const breakthrough::Analysis& a, const BreakthroughRun& run) {
    const std::string unit = " " + run.unit;
    switch (a.problem) {
        case breakthrough::Problem::TooFewRecords:
            return "fewer than " + std::to_string(breakthrough::kArrivalRecords) +
                   " records between the injection and the end; give a later --end";
        case breakthrough::Problem::NoSignal: {
            const auto& b = a.background;
            return "no signal above background: never " +
                   std::to_string(breakthrough::kArrivalRecords) +
                   " records in a row above background + 3 × noise (" + figureText(b.level) + unit +
                   " + 3 × " + figureText(b.noise) + unit +
                   ") between the injection and the end; check the tracer, the injection time "
                   "and --end";
        }
        case breakthrough::Problem::NoVariance:
            // Records below the background count as negative, and far from the mean time the
            // square of the distance makes them heavy enough to push the variance to 0 or under.
            // The end suggested is rounded down to a whole second, so that it is not later than
            // the point where the records fell below: 7200.6 s after the injection becomes 7200 s.
            if (a.tail.shape == breakthrough::TailShape::Below)
                return "the records after the curve lie so far below the background of " +
                       figureText(a.background.level) + unit +
                       " that its variance comes out at or below 0: the background drifted or "
                       "stepped down (below it from " +
                       durationText(a.tail.from) + " after the injection on); give --end \"" +
                       plot::timeText(run.window.injection +
                                      static_cast<int64_t>(std::floor(a.tail.from))) +
                       "\" to end where the records met the background, or the level after the "
                       "curve with --background";
            // The advice depends on how the records end: a curve cut off while still falling needs
            // a longer record, any other tail an earlier end. --fit is suggested only when it was
            // not already given.
            return std::string("the variance of the curve comes out at or below 0: ") +
                   (a.tail.shape == breakthrough::TailShape::Falling
                        ? "the records end before the curve is back at background, and the "
                          "noise of the records away from it (each weighs by the square of its "
                          "time from t̄) outweighs what they hold of it; analyse a longer record"
                        : "the noise of the records away from the curve (each weighs by the "
                          "square of its time from t̄) outweighs it; give --end once the curve "
                          "is back at background") +
                   (run.fit ? ""
                            : ", or give --fit, which takes the spread from the curve's shape");
        case breakthrough::Problem::LongInjection:
            // A constant injection over t₀ has by itself a variance of t₀² / 12, so a curve that
            // spreads no wider leaves nothing for the transport. Variances are in s² and divided
            // by 3600² for h²: an injection of 7200 s gives 4,320,000 s², or about 0.33 h².
            return "the variance of the records, " + figureText(a.variance / (3600.0 * 3600.0)) +
                   " h², is no more than the spread of the injection, t₀² / 12 = " +
                   figureText(run.window.duration * run.window.duration / 12 / (3600.0 * 3600.0)) +
                   " h²: check --injection-duration";
        case breakthrough::Problem::NoArea:
            return "the curve above the background of " + figureText(a.background.level) + unit +
                   " has no area: the background lies as high as the signal; give it with "
                   "--background";
        default:
            return {};
    }
}

// The fit of a tracer's curve, and how it stands beside the moments. Where the moments give no
// variance, the fit gives the curve's spread in their place; without a fit either, the tracer
// has no answer.
void fitTracer(TracerRun& tracer, const breakthrough::CurveRecords& records) {
    // The caller must have checked that the analysis has a curve, as it is dereferenced here
    // untested.
    const breakthrough::Curve& curve = *tracer.analysis.curve;
    tracer.fit = breakthrough::fitTransport(records, curve);
    tracer.fitProblem = fitProblemText(*tracer.fit);
    // The moments' errors are computed first because the agreement is judged with them. Without a
    // usable fit there is nothing to compare, and both keep their initial values.
    if (tracer.fitted()) {
        tracer.momentErrors = breakthrough::momentErrors(records, curve);
        tracer.agreement = breakthrough::agreementOf(*tracer.fit, curve, tracer.momentErrors);
    }
    // The moments gave an answer, so a failed fit is not fatal: it stays in fitProblem and the
    // tracer still counts as analysed.
    if (tracer.problem.empty()) return;
    if (tracer.fitted()) {
        // The reason is kept beside the results and the problem emptied, which is what makes
        // runBreakthrough count the tracer. The explicit clear is needed because a string that was
        // moved from has no guaranteed content.
        tracer.momentsProblem = std::move(tracer.problem);
        tracer.problem.clear();
        tracer.agreement.variance = 0;  // the moments have none to compare
    } else {
        tracer.problem += "; nor does the fit give it: " + tracer.fitProblem;
    }
}

// An empty result with ok true means auto. When ok comes back false the returned value is
// meaningless, so the caller has to test ok first.
std::optional<double> backgroundOf(const std::string& text, bool& ok) {
    ok = true;
    if (text == "auto") return std::nullopt;
    double value = 0;
    // from_chars reads a full stop as the decimal sign whatever the locale. The test of r.ptr
    // refuses text left over: "0,45" stops after the 0 and is an error, not a background of 0.
    // isfinite is there because "inf" and "nan" do parse.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    ok = r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
    return value;
}

// The checks of the options that need no file; an exit status when they fail.
std::optional<int> optionProblem(const BreakthroughOptions& o, const FileUnit& unit) {
    // Signals already in ppb must not be converted again. The message names one option, which is
    // enough because the command line does not accept both together.
    if ((o.ppbPerMv || o.calibration) && unit.ppb) {
        complain(qv::pathText(o.data) + " holds ppb already (" + unit.from + "); " +
                 (o.ppbPerMv ? "--ppb-per-mv" : "--calibration") +
                 " converts signals in mV: give --units mv if the file holds mV");
        return kExitUsage;
    }
    // These options shape the model built from a calibration. Without one they would have no
    // effect, so they are refused, not ignored.
    if (!o.calibration && (o.model.noTurbidity || o.model.referenceTemperature ||
                           !o.model.temperatureCoefficients.empty())) {
        complain(
            std::string(o.model.noTurbidity ? "--no-turbidity" : "the temperature correction") +
            " belongs to the conversion through the calibration file: give --calibration");
        return kExitUsage;
    }
    // Stops at the first figure that does not hold. A figure out of range ends with kExitFailure,
    // while options that do not go together end with kExitUsage.
    for (const auto& problem :
         {positiveProblem(o.distance, "--distance",
                          "metres from the injection to the place "
                          "measured"),
          positiveProblem(o.discharge, "--discharge", "litres per second at the place measured"),
          positiveProblem(o.ppbPerMv, "--ppb-per-mv", "ppb per mV of signal")})
        if (problem) {
            complain(*problem);
            return kExitFailure;
        }
    // Unlike the figures above, 0 is allowed: it is also what runBreakthrough assumes when the
    // option is not given.
    if (o.injectionMinutes && !(std::isfinite(*o.injectionMinutes) && *o.injectionMinutes >= 0)) {
        complain("--injection-duration takes the minutes the injection lasted, 0 or more, not " +
                 numberText(*o.injectionMinutes));
        return kExitFailure;
    }
    for (double mass : o.masses)
        if (auto problem = positiveProblem(mass, "--mass", "grams of tracer injected")) {
            complain(*problem);
            return kExitFailure;
        }
    // Has to match the number of tracers prepareTracers sets up. Two masses pass with --tracer
    // all, where the third tracer gets none, but are refused with --tracer 2.
    const size_t asked = o.tracer == "all" ? 3 : 1;
    if (o.masses.size() > asked) {
        complain(
            "--mass takes one mass for every tracer analysed, or one for each of them in "
            "their order (at most " +
            std::to_string(asked) + " here), not " + std::to_string(o.masses.size()));
        return kExitUsage;
    }
    return std::nullopt;
}

// The times of the run in the file's records, and the records up to the end, which must be in
// time order (those after it are not read); an exit status when they do not fit. With the
// background given, an injection before the first record is analysed from that record.
std::optional<int> placeWindow(const BreakthroughOptions& o, BreakthroughRun& run,
                               bool backgroundGiven) {
    // run.file must be set and hold at least one record, since the first time is read below;
    // runBreakthrough turns empty files away beforehand.
    const plot::DataFile& file = *run.file;
    // The largest value stands for "no --end": no record lies past it, and the minimum at the end
    // of this function then picks the last record.
    int64_t end = std::numeric_limits<int64_t>::max();
    if (o.end) {
        // Dereferenced without a test because runBreakthrough has already refused an --end that
        // does not parse.
        end = *plot::timeOfText(*o.end);
        if (end <= run.window.injection) {
            complain("--end " + plot::timeText(end) + " is not after the injection at " +
                     plot::timeText(run.window.injection));
            return kExitFailure;
        }
    }
    // A plain search from the front, not a binary one, because the times are not yet known to be
    // in order. Everything from the first record past the end is left out, even if later times
    // fall back before it.
    const auto past =
        std::find_if(file.time.begin(), file.time.end(), [end](int64_t t) { return t > end; });
    run.records = static_cast<size_t>(past - file.time.begin());
    if (const auto back = breakthrough::firstBackstep(std::span(file.time).first(run.records))) {
        // An end at the last record before the times go back ends the records there.
        if (back->from == end) {
            // With an end of 10:00 and times 09:50, 10:00, 09:55, 10:05, the search above keeps
            // three records. The step back starts from 10:00 itself, so the records are cut to the
            // two in order.
            run.records = back->inOrder;
        } else {
            complain("the records' times in " + qv::pathText(o.data) + " go back from " +
                     plot::timeText(back->from) + " to " + plot::timeText(back->to) +
                     ": the analysis needs the records in time order (was the logger's clock "
                     "set back?); cut the file there, or give --end at or before " +
                     plot::timeText(back->from));
            return kExitFailure;
        }
    }
    const int64_t first = file.time.front();
    // If the end lies before the first record, run.records is 0 and records - 1 would wrap around,
    // so the first time stands in.
    const int64_t last = run.records > 0 ? file.time[run.records - 1] : first;
    const bool beforeFirst = run.window.injection < first;
    // The automatic background is taken from the records before the injection, so an injection
    // before the first record needs the level given. An injection at or after the last record
    // leaves nothing to analyse, with or without a level.
    if ((beforeFirst && !backgroundGiven) || run.window.injection >= last) {
        const std::string order =
            file.dateOrder == plot::DateOrder::DayFirst ? "day first" : "year first";
        complain("the injection time " + plot::timeText(run.window.injection) + " lies outside " +
                 qv::pathText(o.data) + ", whose records run from " + plot::timeText(first) +
                 " to " + plot::timeText(o.end ? last : file.time.back()) +
                 (o.end ? " by --end" : "") + " (dates read " + order +
                 "); give the injection in the logger's clock, as the records have it" +
                 (beforeFirst ? ". A logger started after the injection is analysed from its "
                                "first record with the background given (--background LEVEL)"
                              : ""));
        return kExitFailure;
    }
    // An end given past the last record is pulled back to it, so the window does not claim time
    // without records.
    run.window.end = std::min(end, last);
    return std::nullopt;
}

// Runs the command from the cheap checks to the costly ones: option texts, combinations of
// options, the input path, the calibration, then the data file. Problems with the input as a whole
// end the command at once. Those of a single tracer are kept in its problem field, and the others
// are still analysed.
int runBreakthrough(const BreakthroughOptions& o) {
    const auto injection = plot::timeOfText(o.injection);
    if (!injection) {
        complain(
            "--injection takes the time in the logger's clock as \"2026-06-01 08:00\" or "
            "\"2026-06-01 08:00:00\", not \"" +
            o.injection + "\"");
        return kExitUsage;
    }
    if (o.end && !plot::timeOfText(*o.end)) {
        complain("--end takes a time as \"2026-06-03 08:00\" or \"2026-06-03 08:00:00\", not \"" +
                 *o.end + "\"");
        return kExitUsage;
    }
    bool backgroundOk = true;
    // From here on an empty background means auto; placeWindow and analyse both depend on that
    // difference.
    const std::optional<double> background = backgroundOf(o.background, backgroundOk);
    if (!backgroundOk) {
        complain("--background takes auto or a number with a full stop (0.45), not \"" +
                 o.background + "\"");
        return kExitUsage;
    }
    const FileUnit unit = fileUnitOf(o);
    if (auto status = optionProblem(o, unit)) return *status;
    // Tested early, so that no analysis is run whose picture could not be drawn.
    if (o.output && pictureWriter == nullptr) {
        complain("pictures are drawn by qorvent-qt; keep it beside qorvent");
        return kExitFailure;
    }
    if (auto problem = inputProblem(o.data, "data file")) {
        complain(*problem);
        return kExitFailure;
    }

    BreakthroughRun run;
    run.data = o.data;
    run.window.injection = *injection;
    run.ppbPerMv = o.ppbPerMv;
    run.calibration = o.calibration;
    run.distance = o.distance;
    run.discharge = o.discharge;
    run.fit = o.fit;
    // Minutes become seconds, the unit of the window: 30 gives 1800.
    run.window.duration = o.injectionMinutes.value_or(0) * 60;
    const bool converted = o.ppbPerMv || o.calibration;
    // The unit of the results, not of the file: mV signals with --ppb-per-mv or --calibration are
    // reported in ppb.
    run.unit = unit.ppb || converted ? "ppb" : "mV";
    run.unitsFrom = unit.from;
    // Done before the data file is read, so a calibration that cannot serve is told first.
    if (!prepareTracers(o, run)) return kExitFailure;

    auto read = plot::readDataFile(o.data, dateOrderNamed(o.dates));
    if (!read.file) {
        complain(read.error);
        return kExitFailure;
    }
    const plot::DataFile& file = *read.file;
    // run holds a pointer, not a copy, so read has to stay alive until the picture and the results
    // are written.
    run.file = &file;
    // The step belongs to the values as they are handed to analyse. With --ppb-per-mv it stays
    // 0.01, since those are still mV and the factor goes along separately.
    run.fileStep = unit.ppb ? kPpbStep : kFileStep;
    reportUnreadable(o.data, file);
    if (file.size() == 0) {
        // Lines that all fail to read are a failure; a file without any records is merely nothing
        // found, and scripts can tell the two by the exit status.
        if (file.unreadable > 0) {
            complain("not one line of " + qv::pathText(o.data) + " is a record");
            return kExitFailure;
        }
        complain(qv::pathText(o.data) + " holds no records");
        return kExitNothingFound;
    }
    // A title that names the other unit: the values may not be what the extension says.
    if (const bool titlePpb = qv::equalsIgnoringCase(file.signalUnit, "ppb");
        !o.units && (titlePpb || qv::equalsIgnoringCase(file.signalUnit, "mv")) &&
        titlePpb != unit.ppb)
        complain("the title of " + qv::pathText(o.data) + " says \"Signals in " + file.signalUnit +
                 "\", but its values are taken as " + (unit.ppb ? "ppb" : "mV") + ", " + unit.from +
                 " (--units " + (unit.ppb ? "mv" : "ppb") + " takes them as " +
                 (unit.ppb ? "mV" : "ppb") + ")");
    // Must follow the test for an empty file and precede the analysis, which uses the record count
    // and the window set here.
    if (auto status = placeWindow(o, run, background.has_value())) return *status;
    // The record count was found in the unconverted file and is applied to the converted one, so
    // the conversion has to keep one row per record in the same order.
    if (run.model) {
        run.converted = concentration::convertFile(file, *run.model);
        // Points into run itself: a copy of run made after this would still point at the
        // original's converted file.
        run.file = &run.converted->file;
        run.fileStep = kPpbStep;
        tellExtrapolated(*run.model, run.converted->extrapolated, [&](size_t q) {
            return "at " + plot::timeText(file.time[run.converted->extrapolated.first[q]]);
        });
    }

    int analysed = 0;
    for (TracerRun& tracer : run.tracers) {
        // Left out by calibrate; the reason already stored is told below with the others.
        if (!tracer.problem.empty()) continue;
        breakthrough::CurveRecords records;
        // Only the records up to the end are handed over, times and signals cut to the same count
        // so that they stay paired. The curve's records are collected only for a fit.
        tracer.analysis = breakthrough::analyse(
            std::span(run.file->time).first(run.records),
            std::span((*run.file)[tracer.column()]).first(run.records), tracer.conversion,
            run.window, background, run.fileStep, o.fit ? &records : nullptr);
        // Set before fitTracer, which reads the problem and may clear it. The count comes after
        // both, so a tracer saved by its fit is included.
        tracer.problem = problemOf(tracer.analysis, run);
        if (o.fit && tracer.analysis.curve) fitTracer(tracer, records);
        analysed += tracer.problem.empty();
    }
    for (const TracerRun& tracer : run.tracers)
        if (!tracer.problem.empty()) complain(tracer.name + ": " + tracer.problem);
    // One tracer with an answer is enough for success. The problems of the others have been told,
    // but do not change the exit status.
    if (analysed == 0) return kExitFailure;
    if (o.output) {
        // The picture comes before the results: if it fails, its status is returned and no results
        // are printed, and if it succeeds the results can name it.
        if (const int status = pictureWriter(run, *o.output); status != kExitDone) return status;
        run.picture = o.output;
    }
    if (o.json)
        printJson(run);
    else
        printTable(run);
    return kExitDone;
}

}  // namespace

// To be called before the command line is parsed, since the command runs from the parser's
// callback.
void setBreakthroughPictureWriter(PictureWriter writer) { pictureWriter = writer; }

}  // namespace cli

void registerBreakthrough(CLI::App& app, int& exitCode) {
    // Shared ownership, because the parser writes into these fields and runs the callback after
    // this function has returned. The callback's copy of the pointer keeps them alive.
    auto options = std::make_shared<cli::BreakthroughOptions>();
    CLI::App* sub = app.add_subcommand(
        "breakthrough",
        "The answers of a tracer test from a data file: background, first arrival, peak, mean "
        "transit time and variance, velocities, dispersion and the mass recovered.");
    sub->add_option("DATA", options->data,
                    "data file: .mv, retreive.dat, one thinout made, or a .ppb file of the same "
                    "layout")
        ->required();
    sub->add_option("--injection", options->injection,
                    "time of the injection in the logger's clock, \"2026-06-01 08:00[:00]\"")
        ->required();
    sub->add_option("--tracer", options->tracer, "tracer column to analyse: 1, 2, 3 or all")
        ->check(CLI::IsMember({"1", "2", "3", "all"}))
        ->capture_default_str();
    sub->add_option("--distance", options->distance,
                    "metres from the injection to the place measured: velocities and dispersion");
    // How many masses are allowed depends on --tracer, so the count is checked in optionProblem
    // once both are known.
    sub->add_option("--mass", options->masses,
                    "grams of tracer injected: one for every tracer analysed, or one for each in "
                    "their order, separated by commas (1000,500 for tracers 1 and 2 with "
                    "--tracer all): the recovery in %")
        ->delimiter(',');
    sub->add_option("--discharge", options->discharge,
                    "litres per second at the place measured: the mass recovered (needs ppb)");
    sub->add_option("--units", options->units,
                    "what the file's signals are: ppb (µg/L) or mv; by default ppb for a .ppb "
                    "file, mV for any other")
        ->check(CLI::IsMember({"ppb", "mv"}));
    // Kept so that --calibration can exclude it: both convert mV to ppb, and the two together
    // would leave open which one applies.
    auto* factor = sub->add_option("--ppb-per-mv", options->ppbPerMv,
                                   "converts mV to ppb by this factor: C = S × F");
    sub->add_option("--calibration", options->calibration,
                    "converts mV to ppb through this calibration file as qorvent convert does: "
                    "the water blank, each tracer's curve, the cross-talk of the tracers and "
                    "turbidity taken out")
        ->excludes(factor);
    cli::addConversionOptions(*sub, options->model);
    // Taken as text because it may be the word auto; backgroundOf reads the number.
    sub->add_option("--background", options->background,
                    "auto: the median of the records before the injection; or the level, in the "
                    "unit of the results (ppb, or mV without conversion)")
        ->capture_default_str();
    sub->add_option("--end", options->end,
                    "last time analysed, \"2026-06-03 08:00[:00]\"; by default the last record");
    sub->add_flag("--fit", options->fit,
                  "also fits the curve of advection and dispersion to the records by least "
                  "squares, beside the moments, each figure with its 95 % confidence interval");
    sub->add_option("--injection-duration", options->injectionMinutes,
                    "minutes the injection lasted, at a constant rate: the moments lose its half "
                    "from t̄ and its square over 12 from σ², the fit's curve is spread over it");
    sub->add_flag("--json", options->json, "the results as JSON, times in s, for scripts");
    sub->add_option("-o,--output", options->output,
                    "also draws the curve with its background, first arrival, peak and mean "
                    "transit time into this picture, .png or .svg");
    sub->add_option("--dates", options->dates, cli::kDatesHelp)
        ->check(CLI::IsMember({"auto", "ymd", "dmy"}))
        ->capture_default_str();
    sub->footer(
        "Times are the logger's own, which keeps no time zone: give the injection as the records "
        "have their times. Every formula and rule: breakthrough.md, beside the programs in the "
        "field folder (docs/ in the source).");
    // exitCode is captured by reference, so the caller's variable must outlive the parsing; it is
    // the way the status gets out of the callback.
    sub->callback([options, &exitCode] { exitCode = cli::runBreakthrough(*options); });
}
