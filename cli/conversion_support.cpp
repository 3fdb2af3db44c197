/*
 * Turns the conversion options of a command line into a concentration model and tells the user
 * whatever stands in the way or limits the result. The tracer names become numbers in
 * tracersAsked(), modelOptions() checks them together with the temperature options, and modelOf()
 * reads the calibration file and builds the model from both. Once a model exists, tellLeftOut()
 * and tellExtrapolated() report what it could not cover. An empty optional means the user has
 * already been told why, except from filesProblem(), where empty means go ahead.
 */
#include "cli/conversion_support.h"

#include <algorithm>
#include <cmath>

#include "cli/breakthrough_run.h"
#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "common/calfile_reader.h"
#include "common/path_text.h"
#include "common/textfile.h"

namespace cli {

// CLI11 keeps references to the fields of `options` and fills them during the parse, so the object
// must outlive it. The number of coefficients and their pairing with the reference temperature are
// left to modelOptions().
void addConversionOptions(CLI::App& sub, ConversionOptions& options) {
    sub.add_flag("--no-turbidity", options.noTurbidity,
                 "takes no turbidity out of the tracers' signals (its column then holds 0)");
    sub.add_option("--temperature-coefficient", options.temperatureCoefficients,
                   "corrects each tracer's fluorescence to the reference temperature, "
                   "C × exp(n × (T − T_ref)), T the file's T column in °C: n1,n2,n3 per °C, 0 "
                   "for a tracer left as it is (typical: uranine 0.0036, rhodamine WT 0.026, "
                   "sulforhodamine B 0.029)")
        ->delimiter(',');
    sub.add_option("--reference-temperature", options.referenceTemperature,
                   "T_ref in °C of the temperature correction");
}

// The default shown in the help is what `tracers` holds at this call, so the caller sets it
// beforehand; the vector must also outlive the parse.
void addTracerOption(CLI::App& sub, std::vector<std::string>& tracers) {
    sub.add_option("--tracer", tracers,
                   "tracers to solve for, separated by commas (1,2), or all: those left out "
                   "read 0 and their lamps are not used")
        ->delimiter(',')
        ->check(CLI::IsMember({"1", "2", "3", "all"}))
        ->capture_default_str();
}

// Expects names that passed the check in addTracerOption(), as std::stoi throws on other text. The
// result is sorted and free of duplicates: 3,1,3 gives {1, 3}, and "all" beside any number gives
// {1, 2, 3}.
std::vector<int> tracersAsked(const std::vector<std::string>& named) {
    // Looked for first, so that std::stoi below never meets "all".
    if (std::find(named.begin(), named.end(), "all") != named.end()) return {1, 2, 3};
    std::vector<int> asked;
    for (const std::string& t : named)
        if (std::find(asked.begin(), asked.end(), std::stoi(t)) == asked.end())
            asked.push_back(std::stoi(t));
    std::sort(asked.begin(), asked.end());
    return asked;
}

std::optional<concentration::Options> modelOptions(const ConversionOptions& o,
                                                   const std::vector<int>& tracers) {
    concentration::Options m;
    m.tracers = {false, false, false};
    // Tracers are numbered from 1 and the array from 0; a number outside 1 to 3 would write past
    // its ends.
    for (int t : tracers) m.tracers[static_cast<size_t>(t - 1)] = true;
    m.turbidity = !o.noTurbidity;
    const bool coefficients = !o.temperatureCoefficients.empty();
    // True when just one of the two options was given. Neither is fine and leaves the model
    // without a temperature correction.
    if (coefficients != o.referenceTemperature.has_value()) {
        complain(
            "the temperature correction takes both --temperature-coefficient n1,n2,n3 and "
            "--reference-temperature T_ref");
        return std::nullopt;
    }
    if (!coefficients) return m;
    // Checked before the loop, which reads the given list by index and would run past the end of a
    // shorter one.
    if (o.temperatureCoefficients.size() != concentration::kTracers) {
        complain(
            "--temperature-coefficient takes one coefficient per tracer, n1,n2,n3 per °C (0 "
            "leaves a tracer as it is), not " +
            std::to_string(o.temperatureCoefficients.size()));
        return std::nullopt;
    }
    concentration::Temperature t;
    for (size_t i = 0; i < t.coefficient.size(); ++i) {
        t.coefficient[i] = o.temperatureCoefficients[i];
        // Text such as "nan" or "inf" can parse as a floating-point number, and would spread
        // through every corrected value.
        if (!std::isfinite(t.coefficient[i])) {
            complain("--temperature-coefficient takes numbers, not " +
                     numberText(t.coefficient[i]));
            return std::nullopt;
        }
    }
    t.reference = *o.referenceTemperature;
    if (!std::isfinite(t.reference)) {
        complain("--reference-temperature takes a temperature in °C");
        return std::nullopt;
    }
    m.temperature = t;
    return m;
}

// The value returned is the exit status to end with. The data file is checked before it is
// compared with the output, and an output that is the data file counts as wrong usage (2), while a
// file that cannot be used is a failure (1).
std::optional<int> filesProblem(const fs::path& data, const fs::path& output) {
    if (auto problem = inputProblem(data, "data file")) {
        complain(*problem);
        return kExitFailure;
    }
    if (qv::sameFile(data, output)) {
        complain(qv::pathText(output) + " is the data file itself; name another output");
        return kExitUsage;
    }
    if (auto problem = qv::outputFileProblem(output)) {
        complain(*problem);
        return kExitFailure;
    }
    return std::nullopt;
}

// Only an error of the reader as a whole yields nothing. Single values that could not be read keep
// their start values, and the calibration is still returned after one message for each.
std::optional<qv::Calibration> readCalibration(const fs::path& path) {
    if (auto problem = inputProblem(path, "calibration file")) {
        complain(*problem);
        return std::nullopt;
    }
    const qv::CalibrationRead read = qv::readCalibrationFile(path);
    if (!read.error.empty()) {
        complain("calibration file: " + read.error);
        return std::nullopt;
    }
    for (const std::string& kept : read.kept)
        complain("calibration file " + qv::pathText(path) +
                 ": not read, kept at its start value: " + kept);
    return read.cal;
}

std::string refusalText(const fs::path& calibration, const concentration::Refusal& refusal) {
    return "the calibration file " + qv::pathText(calibration) + " " + refusal.text;
}

namespace {

// What the user can do about a refusal.
std::string remedyOf(const concentration::Refusal& refusal, const std::vector<int>& asked) {
    // The order of the cases matters: turbidity first, then refusals that belong to no single
    // tracer (number 0), and last those of one tracer.
    if (refusal.turbidity) return "; measure the turbidity standards again, or give --no-turbidity";
    // This case is recognised by the wording of the refusal, so changing that phrase where the
    // refusal is made would silently drop the advice.
    if (refusal.tracer == 0)
        return refusal.text.find("cannot be told apart") != std::string::npos
                   ? "; measure the standards again, or leave out a tracer that was not injected "
                     "with --tracer"
                   : "";
    // The tracers that would remain, in the form --tracer takes: with 1, 2 and 3 asked and 2
    // refused, the advice ends in "--tracer 1,3". If the refused tracer was the only one asked,
    // leaving it out is not offered.
    std::string others;
    for (int t : asked)
        if (t != refusal.tracer) others += (others.empty() ? "" : ",") + std::to_string(t);
    return "; calibrate the tracer again" +
           (others.empty() ? std::string() : ", or leave it out with --tracer " + others);
}

}  // namespace

std::optional<concentration::Model> modelOf(const fs::path& path,
                                            const concentration::Options& options,
                                            const std::vector<int>& asked) {
    const auto calibration = readCalibration(path);
    if (!calibration) return std::nullopt;
    concentration::Build built = concentration::build(*calibration, options);
    // Every refusal is told, not just the first, so the user can mend them in one go. Whether a
    // model comes back depends on what build() left in built.model, not on this loop.
    for (const concentration::Refusal& r : built.refusals)
        complain(refusalText(path, r) + remedyOf(r, asked));
    return std::move(built.model);
}

// `column` is appended to each message as it is, so it must bring its own leading space or
// punctuation.
void tellLeftOut(const concentration::Model& model, const std::string& column) {
    for (int t = 1; t <= concentration::kTracers; ++t) {
        const std::string why = concentration::leftOutText(model, t);
        // A tracer the user did not ask for is passed over, as its absence is no news.
        if (!why.empty() && model.tracer(t).state != concentration::TracerState::NotAsked)
            complain(why + column);
    }
    const std::string why = concentration::turbidityLeftOutText(model);
    if (!why.empty()) complain(why + column);
}

void tellExtrapolated(const concentration::Model& model, const concentration::Tally& tally,
                      const std::function<std::string(size_t quantity)>& where) {
    // The first kTracers entries of the tally are tracers 1 to 3, and an index beyond them means
    // turbidity. Counts of {0, 2, 0, 1} give two messages: "2 records lie" for tracer 2 and "1
    // record lies" for turbidity.
    for (size_t q = 0; q < tally.records.size(); ++q) {
        const size_t n = tally.records[q];
        // This also means where() is asked only about quantities that have a first record to point
        // to.
        if (n == 0) continue;
        const std::string records = std::to_string(n) + (n == 1 ? " record lies" : " records lie");
        if (q < concentration::kTracers) {
            const concentration::Tracer& t = model.tracer(static_cast<int>(q) + 1);
            complain(t.name + ": " + records + " above " + concentration::amountText(t.highest()) +
                     ", its highest calibration point, extrapolated along the last segment of its "
                     "curve (the first " +
                     where(q) + ")");
        } else {
            complain("Turbidity: " + records + " above " + numberText(model.turbidity().highest()) +
                     " NTU, the highest turbidity standard, extrapolated along the last segment "
                     "(the first " +
                     where(q) + ")");
        }
    }
}

}  // namespace cli
