// The frame processor: the four lamp blocks of an accepted measurement line turned into net
// signals in mV, the running sums of a measurement, and the stability test on them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "calibrator/core/calibrator_lines.h"

namespace calibrator {

// A net signal of exactly 0.0 is shown and summed as this.
inline constexpr float kZeroSubstitute = 0.01f;
// A relative deviation above this asks whether to reset the mean.
inline constexpr double kStabilityLimit = 0.05;

struct Frame {
    std::array<float, kChannels> first{};  // first reading of each channel, mV
    std::array<float, kChannels> net{};    // second minus first, 0.0 replaced by 0.01
    float largest = 0.0f;                  // largest positive net signal, 0.0 when none
    int reference = -1;                    // channel of `largest`; -1: no positive net signal
    // The first channel whose block does not read as its tag and four numbers, -1 when all
    // do. Such a frame holds no measurement: its fields that did not parse count as 0.
    int unreadBlock = -1;

    bool whole() const { return unreadBlock < 0; }
};

// Decodes the line's four lamp blocks, the first at `prefixLength`; a field of a block that
// does not parse counts as 0, and the frame is not whole.
Frame decodeFrame(std::string_view line, int prefixLength);

// The 22 characters of channel q's block in `line`, as far as the line holds them.
std::string_view blockText(std::string_view line, int prefixLength, int q);

// The four net signals as CAL_SIGNALS shows them: "%10.2f" and a line feed each.
std::string signalsText(const Frame& frame);

// The running sums of a measurement and their frame count.
struct RunningMean {
    int frames = 0;
    std::array<float, kChannels> sums{};

    void add(const Frame& frame);
    void reset() { *this = RunningMean{}; }
    // Sum of channel q over the frame count, in single precision (0 before any frame).
    float mean(int q) const;
};

// The stability test on a frame already added to `mean`: the deviation is the largest net
// signal minus its channel's mean, truncated to a whole number and made absolute.
struct Stability {
    int deviation = 0;
    float relative = 0.0f;  // single precision, as every real value of the tool
    bool ask = false;       // the question "Reset mean value now?" is due
};
// A frame without a positive net signal has no reference channel and asks nothing.
Stability testStability(const Frame& frame, const RunningMean& mean);

}  // namespace calibrator
