// Measurement lines as the calibrator takes them in: one byte at a time into a fixed line
// buffer, ended by a carriage return or a line feed, and accepted only at the two lengths its
// logger type allows.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/lamp_block.h"

namespace calibrator {

inline constexpr int kChannels = 4;         // lamp channels decoded from each line
inline constexpr char kRequest = 'O';       // asks the instrument for one measurement line
inline constexpr size_t kFaultLength = 13;  // the instrument's hardware-fault line

// Where the lamp blocks start in a measurement line, and the allowances of its two accepted
// lengths, by the logger type of the calibration file.
struct LineFraming {
    int prefixLength = 0;
    int prefixAllowance = 0;
    int loggerAllowance = 1;

    // The shorter accepted length; the longer one is 22 more (a fifth lamp block).
    int shortLength() const {
        return prefixAllowance + qv::kLampBlockLength * kChannels + 60 - 36 * loggerAllowance;
    }
    bool accepts(size_t length) const {
        const int n = static_cast<int>(length);
        return n == shortLength() || n == shortLength() + qv::kLampBlockLength;
    }
};

LineFraming framingFor(int loggerType);

// What one byte taken in did.
enum class LineEvent {
    none,      // dropped, or stored in the line buffer
    frame,     // a line of accepted length ended: decode it
    fault,     // the 13-character hardware-fault line ended
    rejected,  // a line of any other length ended (an empty one too): nothing follows
};

// The line buffer and its receive index.
class LineAssembler {
  public:
    // Room for more than the longest accepted line (170 characters). Characters beyond it are
    // dropped, and the line's length then matches no accepted length.
    static constexpr size_t kCapacity = 200;

    // Takes one result of ComRdByte: a byte 0-255 or a negative error code. As a signed
    // character, anything below 10 is dropped: control bytes 0-9, bytes from 128 up, errors.
    LineEvent take(int byteResult, const LineFraming& framing);

    // The line that just ended (valid until the next byte is taken).
    std::string_view line() const { return {text_, length_}; }
    size_t receiveIndex() const { return index_; }
    void reset() { index_ = 0; }

  private:
    char text_[kCapacity + 1] = {};
    size_t index_ = 0;
    size_t length_ = 0;
};

}  // namespace calibrator
