// What must hold for every record the flash decoder produces and every data file it writes.
#pragma once

#include <cstring>
#include <optional>

#include "flash/core/flash_datafile.h"
#include "flash/core/flash_jobs.h"
#include "fuzz/fuzz_support.h"
#include "tests/fixtures/record_line_reference.h"

namespace fuzz {

// The time text stays inside its buffer, and the fast line formatter agrees with snprintf.
inline void checkRecord(const flash::DecoderState& state) {
    expect(std::memchr(state.timeText.data(), '\0', state.timeText.size()) != nullptr,
           "time text overruns its buffer");
    expect(state.lamps.count >= 0 && state.lamps.count <= 4, "lamp count outside 0..4");
    const flash::RecordValues values = flash::recordValues(1, state);
    expect(flash::recordLine(values) == flash::recordLineReference(values),
           "record line differs from its snprintf reference");
}

inline flash::ChooseOutput outputAt(const fs::path& path) {
    return [path] { return std::optional<fs::path>(path); };
}

// A job that ended well wrote three header lines and one line per record, each ended by CR LF.
inline void checkDataFile(const flash::Result& result) {
    if (result.status != flash::Status::done) {
        expect(result.records == 0 || !result.output.empty(), "records counted without an output");
        expect(!result.message.empty(), "a failure without a message");
        return;
    }
    const std::string text = readBack(result.output);
    const std::vector<std::string_view> lines = crlfLines(text);
    expect(lines.size() == 3 + static_cast<size_t>(result.records),
           "data file lines != records + 3");
    for (size_t i = 3; i < lines.size(); ++i)
        expect(lines[i].size() <= flash::kRecordLineLength, "a record line longer than 103");
}

}  // namespace fuzz
