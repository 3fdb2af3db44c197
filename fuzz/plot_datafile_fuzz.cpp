// The plot's data-file reader: one time and eight values per record read, every other line
// after the header counted as unreadable.
#include <utility>

#include "fuzz/fuzz_support.h"
#include "plot/core/datafile_reader.h"

// Parses the same bytes under three pairings of date order and written order, and holds each
// result to the reader's invariants before its first and last times are formatted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using plot::DateOrder;
    for (const auto& [order, written] : {std::pair{DateOrder::Auto, DateOrder::YearFirst},
                                         std::pair{DateOrder::Auto, DateOrder::DayFirst},
                                         std::pair{DateOrder::DayFirst, DateOrder::YearFirst}}) {
        const plot::DataFile file = plot::parseDataFile(fuzz::bytesOf(data, size), order, written);
        // Two of the three pairs pass in Auto, so the reader has to settle on a concrete order
        // itself, even for empty input.
        fuzz::expect(file.dateOrder != DateOrder::Auto, "no date order decided");
        for (const auto& column : file.values)
            fuzz::expect(column.size() == file.size(), "a column of another length");
        fuzz::expect(file.unreadableLines.size() <= plot::kUnreadableLinesKept,
                     "too many unreadable line numbers kept");
        fuzz::expect(static_cast<int64_t>(file.size()) + file.unreadable <= file.lines,
                     "more records than lines");
        // front() and back() of an empty column are undefined, so a file without records is
        // skipped.
        if (file.size() > 0) {
            (void)plot::timeText(file.time.front());
            (void)plot::timeText(file.time.back());
        }
    }
    return 0;
}
