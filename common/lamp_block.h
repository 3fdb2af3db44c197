// The instrument's lamp block, as measurement lines and logger records hold it: a two-character
// tag and two readings, each the high and the low part of a converter count
// ("%2s%3ld%6ld%5ld%6ld", 22 characters); and the converter's step from counts to mV. One
// definition for the calibrator, the flash tool and the simulated instrument.
#pragma once

#include <cstdint>

#include "common/scan.h"

namespace qv {

// mV per count: 625/4194304, exact in single precision.
inline constexpr float kMillivoltsPerCount = 625.0f / 4194304.0f;
inline constexpr int kLampBlockLength = 22;

// hi * 65536 + lo in 32-bit signed arithmetic, wrapping as the instrument's software does.
inline int32_t countOf(long hi, long lo) {
    const uint32_t value = static_cast<uint32_t>(hi) * 65536u + static_cast<uint32_t>(lo);
    return static_cast<int32_t>(value);
}

// The count in mV, in double precision.
inline double millivolts(long hi, long lo) {
    return static_cast<double>(kMillivoltsPerCount) * static_cast<double>(countOf(hi, lo));
}

// The four numbers of a block; those after the first field that fails keep 0, as in one sscanf
// call every conversion after a failed one fails too.
struct LampBlock {
    long hi1 = 0, lo1 = 0, hi2 = 0, lo2 = 0;
    int numbers = 0;  // how many of the four were read (0 when the tag is missing)

    bool firstReading() const { return numbers >= 2; }
    bool secondReading() const { return numbers == 4; }
};

// Reads a block where `in` stands, as sscanf with "%2s%3ld%6ld%5ld%6ld".
inline LampBlock readLampBlock(Scanner in) {
    LampBlock b;
    std::string_view tag;
    if (!in.word(tag, 2)) return b;
    long* const numbers[] = {&b.hi1, &b.lo1, &b.hi2, &b.lo2};
    constexpr int kWidths[] = {3, 6, 5, 6};
    while (b.numbers < 4 && in.integer(*numbers[b.numbers], kWidths[b.numbers])) ++b.numbers;
    return b;
}

}  // namespace qv
