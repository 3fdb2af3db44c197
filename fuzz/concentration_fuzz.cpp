// The conversion to concentrations: a calibration file's text (its length in the first two
// bytes) into the model, and the rest, a data file, into a .ppb file through that model, or
// through the bundled example's when the calibration is refused. Every line written ends in
// CR LF, and every line after the header is a record converted or one counted as unreadable.
#include <algorithm>
#include <string>

#include "common/calfile_reader.h"
#include "fuzz/fuzz_support.h"
#include "plot/analysis/concentration.h"
#include "plot/analysis/ppb_file.h"
#include "tests/fixtures/forward_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t length = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
    const std::string_view calibration = fuzz::bytesOf(data + 2, length);
    const std::string_view text = fuzz::bytesOf(data + 2 + length, size - 2 - length);
    concentration::Build built = concentration::build(qv::readCalibrationText(calibration).cal, {});
    for (const auto& r : built.refusals) fuzz::expect(!r.text.empty(), "a refusal without words");
    if (!built.model) built = concentration::build(fixtures::exampleCalibration(), {});
    fuzz::expect(built.model.has_value(), "the example's model refused");
    std::string out;
    const ppb::Outcome o = ppb::convertText(text, *built.model, out);
    fuzz::expect(out.empty() || out.ends_with("\r\n"), "a line without CR LF at the end");
    const auto lines = static_cast<int64_t>(std::count(out.begin(), out.end(), '\n'));
    fuzz::expect(static_cast<int64_t>(std::count(out.begin(), out.end(), '\r')) >= lines,
                 "a line end without CR");
    if (o.header && !o.otherUnit) {
        const auto inputLines = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n') +
                                                     (!text.empty() && text.back() != '\n'));
        fuzz::expect(lines == 3 + static_cast<int64_t>(o.records), "records lost or added");
        fuzz::expect(3 + static_cast<int64_t>(o.records) + o.unreadable == inputLines,
                     "a line neither converted nor counted");
    }
    return 0;
}
