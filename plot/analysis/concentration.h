// Signals in mV to concentrations in ppb and turbidity in NTU through the whole calibration
// file: the water blank, each tracer's curve on its own lamp (its decade points, or its standard
// alone), the cross-talk of each tracer on the other lamps, and the turbidity response of every
// lamp. The four lamp equations are solved exactly, segment by segment of the turbidity
// response. Plain C++; docs/concentrations.md states the model and its rules.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/calfile.h"
#include "plot/core/datafile_reader.h"

namespace concentration {

inline constexpr int kTracers = 3;
inline constexpr int kLamps = 4;  // lamps 1 to 3 the tracers', lamp 4 turbidity's

// The fluorescence of a tracer falls as the water warms: C · exp(n · (T − T_ref)) gives the
// concentration at the reference temperature. Only with coefficients the user gives.
struct Temperature {
    std::array<double, kTracers> coefficient{};  // n, per °C
    double reference = 0;                        // T_ref, °C
};

struct Options {
    std::array<bool, kTracers> tracers{true, true, true};  // those asked to be solved for
    bool turbidity = true;                                 // false: take no turbidity out
    std::optional<Temperature> temperature;
};

// Equations whose condition number lies above this cannot tell their unknowns apart: an error of
// 1 % in a signal could become one of 100 % in a concentration.
inline constexpr double kConditionLimit = 100;

// A point of a response curve: the amount (ppb, or NTU) and the signal above water (mV).
struct Point {
    double amount = 0;
    double signal = 0;
};

enum class TracerState {
    Solved,      // in the equations
    NotAsked,    // left out by the options
    LampOff,     // the instrument has fewer lamps than the tracer's
    NoStandard,  // no signal of its standard and no decade point in the file
    Refused,     // its calibration cannot serve (see the refusals)
};

struct Tracer {
    int number = 1;    // 1 to 3
    std::string name;  // "Tracer 1 (Uranine)", or "Tracer 1" when the file names none
    TracerState state = TracerState::NotAsked;
    std::vector<Point> curve;  // the signal on its own lamp against ppb, rising
    bool fromDecades = false;  // through decade points, else its standard alone
    float water = 0;           // W on its lamp, mV
    float standard = 0;        // its standard on its lamp, mV
    // r_i: the signal on lamp i per mV on its own lamp (1 on its own lamp).
    std::array<double, kLamps> crossTalk{};
    // The highest calibration point, ppb: above it the curve is extended.
    double highest() const { return curve.empty() ? 0 : curve.back().amount; }
};

enum class TurbidityState {
    Solved,    // in the equations
    NotAsked,  // --no-turbidity
    NoLamp,    // fewer than four lamps
    Unusable,  // the standards do not rise with turbidity on lamp 4 (see `why`)
};

struct Turbidity {
    TurbidityState state = TurbidityState::NotAsked;
    std::string why;  // for Unusable
    // Per lamp, the standards' signals above water against NTU, by rising NTU.
    std::array<std::vector<Point>, kLamps> response;
    double highest() const { return response[3].empty() ? 0 : response[3].back().amount; }
};

// What cannot be converted, with the numbers: `tracer` 1 to 3 when one tracer's calibration is
// at fault (the others may be solved without it), 0 when the equations as a whole are.
struct Refusal {
    int tracer = 0;
    std::string text;
    bool turbidity = false;  // the turbidity standards are at fault: without turbidity it goes
};

// One record converted. A tracer not solved for, and turbidity when it is not, hold 0.
struct Reading {
    std::array<double, kTracers> ppb{};
    double ntu = 0;
    // Bit t set: tracer t+1 lies above its highest calibration point; bit 3: turbidity above the
    // highest standard. Extrapolated along the last segment.
    unsigned extrapolated = 0;
};
inline constexpr unsigned kTurbidityBit = 1u << kTracers;

// How many records were extrapolated, per tracer and for turbidity, and the first of them.
struct Tally {
    std::array<size_t, kTracers + 1> records{};
    std::array<size_t, kTracers + 1> first{};  // index of the first record
    void add(size_t record, unsigned extrapolated);
};

class Model {
  public:
    const std::array<Tracer, kTracers>& tracers() const { return tracers_; }
    const Tracer& tracer(int number) const { return tracers_[static_cast<size_t>(number - 1)]; }
    const Turbidity& turbidity() const { return turbidity_; }
    const std::optional<Temperature>& temperature() const { return temperature_; }
    std::array<float, kLamps> water() const { return water_; }
    // The largest condition number of the equations, segment by segment.
    double condition() const { return condition_; }
    bool solves(int tracer) const { return this->tracer(tracer).state == TracerState::Solved; }
    bool solvesTurbidity() const { return turbidity_.state == TurbidityState::Solved; }
    bool crossTalk() const;  // more than one lamp in the equations
    int lampCount() const { return lampCount_; }

    // The record of `lampSignals` (lamps 1 to 4, mV) at `temperature` °C. `segment` carries the
    // turbidity segment of the record before, where the next record's search starts.
    Reading convert(const std::array<double, kLamps>& lampSignals, double temperature,
                    int& segment) const;

  private:
    friend struct Builder;
    // The equations of one turbidity segment: y = inverse · (s − offset), y the own-lamp signals
    // of the tracers solved for, then N; valid for N from `low` to `high`.
    struct Segment {
        std::array<std::array<double, kLamps>, kLamps> inverse{};
        std::array<double, kLamps> offset{};
        double low = 0, high = 0;
    };
    // Tracer t's own-lamp signal to ppb, per segment of its curve: below the first point the
    // straight line through the origin, above it the power law between points.
    struct Inverse {
        double firstSignal = 0, firstSlope = 0;        // ppb per mV below the first point
        std::vector<double> signal, amount, exponent;  // per segment from each point on
    };
    double ppbOf(int tracer, double signal) const;

    std::array<Tracer, kTracers> tracers_;
    Turbidity turbidity_;
    std::optional<Temperature> temperature_;
    std::array<float, kLamps> water_{};
    int lampCount_ = kLamps;
    std::vector<int> lamps_;     // the lamps in the equations, 0-based
    std::vector<int> unknowns_;  // the tracers solved for, 0-based, then -1 for turbidity
    std::vector<Segment> segments_;
    std::array<Inverse, kTracers> inverse_;
    std::array<double, kTracers> highestSignal_{};  // the own-lamp signal of the highest point
    double highestTurbidity_ = 0;
    double condition_ = 1;
};

struct Build {
    std::optional<Model> model;     // nothing when something is refused
    std::vector<Refusal> refusals;  // each names the tracer and the numbers
};

// The model of `cal` under `options`. Tracers left out (not asked, lamp off, no standard) and
// turbidity left out are told by the model's states; refusals leave no model.
Build build(const qv::Calibration& cal, const Options& options);

// In words, for the reports of every tool: why a tracer is left out (empty when it is solved),
// why turbidity is (empty when it is solved), the curve of a tracer solved for, and what the
// conversion takes out of the signals.
std::string leftOutText(const Model& model, int tracer);
std::string turbidityLeftOutText(const Model& model);
std::string curveText(const Tracer& tracer);
std::string correctionsText(const Model& model);
// "100 ppb", "1 ppm": an amount of tracer in three significant digits.
std::string amountText(double ppb);

// Whether the calibration holds a tracer's standard or decade point at all, so that there is
// something to convert with (a file the calibrator never measured a tracer into holds none).
bool hasTracerStandards(const qv::Calibration& cal);

// The turbidity of each standard block: the number its name gives, else the nominal 1, 10, 100.
std::array<double, 3> standardTurbidities(const qv::Calibration& cal);

// A data file's tracer and turbidity columns through the model: ppb and NTU, each signal taken
// as the file writes it (two decimals); the others stay. The title's unit becomes "ppb".
struct ConvertedFile {
    plot::DataFile file;
    Tally extrapolated;
};
ConvertedFile convertFile(const plot::DataFile& file, const Model& model);

}  // namespace concentration
