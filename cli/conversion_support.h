// What the subcommands that convert signals to concentrations share: the options of the model
// (turbidity, temperature), reading the calibration file, building the model, and telling the
// user what it takes out, what it leaves out and what it refuses.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plot/analysis/concentration.h"

namespace CLI {
class App;
}

namespace cli {

namespace fs = std::filesystem;

struct ConversionOptions {
    bool noTurbidity = false;
    std::vector<double> temperatureCoefficients;
    std::optional<double> referenceTemperature;
};

// Adds --no-turbidity, --temperature-coefficient and --reference-temperature.
void addConversionOptions(CLI::App& sub, ConversionOptions& options);
// Adds --tracer, the tracers to solve for ("all", or 1 to 3 separated by commas), and reads it.
void addTracerOption(CLI::App& sub, std::vector<std::string>& tracers);
std::vector<int> tracersAsked(const std::vector<std::string>& named);

// The model's options, the tracers asked for (1 to 3) solved for; nothing after telling the user
// why the options do not fit together.
std::optional<concentration::Options> modelOptions(const ConversionOptions& options,
                                                   const std::vector<int>& tracers = {1, 2, 3});

// The checks of a job from `data` to `output` before anything is read: the data file a readable
// file, the output another file that can be replaced. The exit status after telling why not.
std::optional<int> filesProblem(const fs::path& data, const fs::path& output);

// The calibration file at `path`, read; nothing after telling why it cannot be.
std::optional<qv::Calibration> readCalibration(const fs::path& path);

// A refusal as the user reads it: "the calibration file PATH gives ...".
std::string refusalText(const fs::path& calibration, const concentration::Refusal& refusal);

// The model of the calibration file at `path` for the tracers asked (1 to 3); nothing after
// telling why it cannot be made, each refusal with what the user can do about it.
std::optional<concentration::Model> modelOf(const fs::path& path,
                                            const concentration::Options& options,
                                            const std::vector<int>& asked);

// The tracers (1 to 3) and turbidity the model leaves out, each said on standard error, with
// `column` telling what their column holds (", its column holds 0" or empty).
void tellLeftOut(const concentration::Model& model, const std::string& column);

// "Tracer 1 (Uranine): 12 records above 1 ppm, its highest calibration point, extrapolated
// along the last segment of its curve (the first at 2026-06-01 14:05:00)", for each quantity
// with extrapolated records; `where` gives the place of the first.
void tellExtrapolated(const concentration::Model& model, const concentration::Tally& tally,
                      const std::function<std::string(size_t quantity)>& where);

}  // namespace cli
