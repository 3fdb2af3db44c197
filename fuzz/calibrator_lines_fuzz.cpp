// The calibrator's line assembler and frame processor on whatever the instrument sends: each
// byte taken in as one ComRdByte result, each accepted line decoded, summed, tested for
// stability and stored as a standard's lamp signals. The first byte chooses the logger type.
#include "calibrator/core/calibrator_frames.h"
#include "calibrator/core/calibrator_lines.h"
#include "calibrator/core/calibrator_stores.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const calibrator::LineFraming framing = calibrator::framingFor(data[0] % 3);
    calibrator::LineAssembler lines;
    calibrator::RunningMean mean;
    qv::Calibration cal;
    for (size_t i = 1; i < size; ++i) {
        // A byte of 0xff stands for a read error now and then.
        const int result = data[i] == 0xff ? -99 : data[i];
        const calibrator::LineEvent event = lines.take(result, framing);
        fuzz::expect(lines.receiveIndex() <= calibrator::LineAssembler::kCapacity,
                     "receive index past the line buffer");
        if (event != calibrator::LineEvent::frame) continue;
        fuzz::expect(framing.accepts(lines.line().size()), "a frame of a length not accepted");
        const calibrator::Frame frame = calibrator::decodeFrame(lines.line(), framing.prefixLength);
        mean.add(frame);
        (void)calibrator::testStability(frame, mean);
        (void)calibrator::signalsText(frame);
        (void)calibrator::storeFrame(cal, 1 + static_cast<int>(i % 3), calibrator::kLampCode, mean);
    }
    return 0;
}
