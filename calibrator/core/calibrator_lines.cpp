/*
 * Gathers received bytes into lines and tells by length alone, under the logger type's framing,
 * whether a line is a frame, a fault or neither.
 */
#include "calibrator/core/calibrator_lines.h"

#include "common/logger_type.h"

namespace calibrator {

// With a datalogger the short length is 0 + 22 * 4 + 60 - 0 = 148, without one 112.
LineFraming framingFor(int loggerType) {
    switch (loggerType) {
        case qv::kWithDatalogger:
            return {0, 0, 0};
        case qv::kNoDatalogger:
            return {1, 0, 1};
        case qv::kTavolexLogger:
            return {20, 19, 1};
        default:
            return {0, 0, 1};
    }
}

LineEvent LineAssembler::take(int byteResult, const LineFraming& framing) {
    const auto c = static_cast<signed char>(byteResult);
    if (c < 10) return LineEvent::none;
    if (c != '\n' && c != '\r') {
        if (index_ < kCapacity) text_[index_++] = static_cast<char>(c);
        return LineEvent::none;
    }
    // In a CR LF pair the second byte ends an empty line, which comes out as rejected.
    text_[index_] = '\0';
    length_ = index_;
    index_ = 0;
    if (framing.accepts(length_)) return LineEvent::frame;
    if (length_ == kFaultLength) return LineEvent::fault;
    return LineEvent::rejected;
}

}  // namespace calibrator
