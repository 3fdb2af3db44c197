#include "calibrator/core/calibrator_frames.h"

#include <cstdio>
#include <cstdlib>

#include "common/lamp_block.h"
#include "common/scan.h"

namespace calibrator {

Frame decodeFrame(std::string_view line, int prefixLength) {
    // The line as the line buffer holds it, a C string: each block's scan stops where sscanf
    // would, at the end of the line or at a NUL.
    const std::string_view held = line.substr(0, LineAssembler::kCapacity);

    Frame f;
    for (int q = 0; q < kChannels; ++q) {
        const size_t at = static_cast<size_t>(prefixLength + qv::kLampBlockLength * q);
        const qv::LampBlock c = qv::readLampBlock(
            qv::Scanner::ofString(at < held.size() ? held.substr(at) : std::string_view()));
        if (!c.secondReading() && f.unreadBlock < 0) f.unreadBlock = q;
        // Both readings are single-precision values; the net signal is their difference, so
        // two equal readings give exactly 0.0.
        f.first[q] = static_cast<float>(qv::millivolts(c.hi1, c.lo1));
        const float second = static_cast<float>(qv::millivolts(c.hi2, c.lo2));
        float net = static_cast<float>(static_cast<double>(second) - f.first[q]);
        if (net == 0.0f) net = kZeroSubstitute;
        f.net[q] = net;
        // On equal values the lower channel keeps the place.
        if (net > f.largest) {
            f.largest = net;
            f.reference = q;
        }
    }
    return f;
}

std::string_view blockText(std::string_view line, int prefixLength, int q) {
    const size_t at = static_cast<size_t>(prefixLength + qv::kLampBlockLength * q);
    return at < line.size() ? line.substr(at, qv::kLampBlockLength) : std::string_view();
}

std::string signalsText(const Frame& frame) {
    std::string text;
    for (float net : frame.net) {
        char value[48];
        std::snprintf(value, sizeof value, "%10.2f\n", static_cast<double>(net));
        text += value;
    }
    return text;
}

void RunningMean::add(const Frame& frame) {
    ++frames;
    for (int q = 0; q < kChannels; ++q) sums[q] += frame.net[q];
}

float RunningMean::mean(int q) const {
    if (frames == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(sums[q]) / frames);
}

Stability testStability(const Frame& frame, const RunningMean& mean) {
    Stability s;
    if (frame.reference < 0 || mean.frames == 0) return s;
    const double largest = frame.largest;
    s.deviation = std::abs(static_cast<int>(largest - mean.mean(frame.reference)));
    s.relative = static_cast<float>(s.deviation / largest);
    s.ask = s.relative > kStabilityLimit;
    return s;
}

}  // namespace calibrator
