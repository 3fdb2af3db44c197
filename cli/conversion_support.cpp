#include "conversion_support.h"

#include <cmath>

#include "breakthrough_run.h"
#include "calfile_reader.h"
#include "cli11.h"
#include "cli_support.h"
#include "path_text.h"

namespace cli {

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

std::optional<concentration::Options> modelOptions(const ConversionOptions& o,
                                                   const std::vector<int>& tracers) {
    concentration::Options m;
    m.tracers = {false, false, false};
    for (int t : tracers) m.tracers[static_cast<size_t>(t - 1)] = true;
    m.turbidity = !o.noTurbidity;
    const bool coefficients = !o.temperatureCoefficients.empty();
    if (coefficients != o.referenceTemperature.has_value()) {
        complain(
            "the temperature correction takes both --temperature-coefficient n1,n2,n3 and "
            "--reference-temperature T_ref");
        return std::nullopt;
    }
    if (!coefficients) return m;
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

void tellLeftOut(const concentration::Model& model, const std::string& column) {
    for (int t = 1; t <= concentration::kTracers; ++t) {
        const std::string why = concentration::leftOutText(model, t);
        if (!why.empty() && model.tracer(t).state != concentration::TracerState::NotAsked)
            complain(why + column);
    }
    const std::string why = concentration::turbidityLeftOutText(model);
    if (!why.empty()) complain(why + column);
}

void tellExtrapolated(const concentration::Model& model, const concentration::Tally& tally,
                      const std::function<std::string(size_t quantity)>& where) {
    for (size_t q = 0; q < tally.records.size(); ++q) {
        const size_t n = tally.records[q];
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
