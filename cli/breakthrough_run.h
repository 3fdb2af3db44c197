// `qorvent breakthrough`: what one run of the analysis holds, shared by the report (table and
// JSON, which need no Qt) and the picture, which `qorvent-qt` draws through the plot's chart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plot/analysis/breakthrough.h"
#include "plot/analysis/concentration.h"
#include "plot/analysis/transport_fit.h"
#include "plot/core/datafile_reader.h"

namespace cli {

// The calibration's signals of a tracer on its own lamp.
struct StandardSignals {
    double water = 0;          // W, mV: the water standard on the tracer's lamp
    double standard = 0;       // L, mV: the tracer's standard on its lamp
    double concentration = 0;  // c, ppb: the tracer standards' concentration
};

struct TracerRun {
    int tracer = 1;    // 1 to 3
    std::string name;  // "Tracer 1", or the calibration's name of its standard
    breakthrough::Conversion conversion;
    std::optional<StandardSignals> standard;
    std::optional<double> mass;  // g injected
    breakthrough::Analysis analysis;
    std::string problem;  // why it has no curve, in words; empty when it has one
    // With --fit: the fit, the moments' errors from the noise, and where the two disagree.
    std::optional<breakthrough::TransportFit> fit;
    breakthrough::MomentErrors momentErrors;
    breakthrough::Agreement agreement;
    // Why the moments give no variance, where the fit gives the curve's spread in their place;
    // and why the fit gives nothing, where it does not.
    std::string momentsProblem, fitProblem;

    plot::Column column() const { return static_cast<plot::Column>(tracer - 1); }
    // Whether it has answers to give: a curve, and no problem with it.
    bool answered() const { return problem.empty() && analysis.curve; }
    bool fitted() const { return fit && fit->problem == breakthrough::FitProblem::None; }
};

struct BreakthroughRun {
    std::filesystem::path data;
    const plot::DataFile* file = nullptr;
    size_t records = 0;  // the file's records up to the end, in time order
    breakthrough::Window window;
    std::string unit;       // "ppb" or "mV"
    std::string unitsFrom;  // how the unit came about, as the end of a sentence
    std::optional<double> ppbPerMv;
    std::optional<std::filesystem::path> calibration;
    // With a calibration: the conversion of every tracer at once, and the file converted
    // through it (the tracers in ppb, turbidity in NTU), which `file` then points to.
    std::optional<concentration::Model> model;
    std::optional<concentration::ConvertedFile> converted;
    // The step of the values analysed: the two decimals of a data file, the three of a .ppb
    // file and of a conversion through the calibration.
    double fileStep = 0.01;
    std::optional<double> distance, discharge;  // m, L/s
    std::vector<TracerRun> tracers;
    std::optional<std::filesystem::path> picture;  // written before the report
    bool fit = false;                              // --fit

    bool inPpb() const { return unit == "ppb"; }
};

// The readable table, and the JSON document.
void printTable(const BreakthroughRun& run);
void printJson(const BreakthroughRun& run);

// Figures as the table writes them: four significant digits ("0.05012", "20.00", "1200"), and
// a time after the injection in hours, with days beside it from two days on.
std::string figureText(double value);
std::string durationText(double seconds);
// The shortest text that reads back as `value` (a figure as typed: 1000, 99.5), and one with
// `decimals` decimals; a full stop in any locale.
std::string numberText(double value);
std::string decimalsText(double value, int decimals);

// The picture of a run written to `output` (PNG or SVG): the exit status, after telling the
// user why when it fails. `qorvent-qt` sets it; `qorvent` hands every run with a picture to it.
using PictureWriter = int (*)(const BreakthroughRun& run, const std::filesystem::path& output);
void setBreakthroughPictureWriter(PictureWriter writer);
// Sets the writer of `qorvent-qt`, which links the chart.
void useBreakthroughPictures();

}  // namespace cli
