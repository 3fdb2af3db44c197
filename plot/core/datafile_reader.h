// Reads a data file for plotting: flash's layout (".mv", "retreive.dat") and the layout thinout
// converts it to. Gives per record the time and the eight value columns; a line that cannot be
// read whole is counted and left out, never guessed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plot/core/date_order.h"
#include "plot/core/large_buffer.h"

namespace plot {

namespace fs = std::filesystem;

// The value columns of a record line, in their order.
enum class Column {
    Tracer1,
    Tracer2,
    Tracer3,
    Turbidity,
    Baseline,
    Battery,
    Temperature,
    Conductivity
};
inline constexpr int kColumnCount = 8;

struct ColumnInfo {
    Column column;
    std::string_view name;  // as in the legend
    std::string_view key;   // as typed on a command line
    std::string_view unit;  // as the file holds the column; empty for a ratio
};
const std::array<ColumnInfo, kColumnCount>& columns();
const ColumnInfo& info(Column column);

struct DataFile;
// The unit a column of `file` holds: the tracers in ppb and turbidity in NTU in a file whose
// title says "Signals in ppb" (a .ppb file), the signal columns in the title's unit in any other,
// and the columns' own units (V, mV ÷ 10, none) beside.
std::string_view unitOf(Column column, const DataFile& file);

// Tracers and turbidity: what tells whether a tracer test worked.
std::vector<Column> defaultColumns();

// A column from its key or its header name, ignoring case and blanks ("tracer1", "Tracer 1",
// "Battery V", "T"); nothing when no column has that name.
std::optional<Column> columnNamed(std::string_view name);

// Which layout the records have: flash's "yy/mm/dd-hh:mm:ss" or thinout's "dd/mm/yy hh:mm:ss".
enum class Layout { Flash, Converted };

// A column of a data file, one value per record.
using Series = std::vector<float, LargeAllocator<float>>;

struct DataFile {
    std::string title;       // the first header line without its trailing blanks
    std::string instrument;  // the identifier the title names, or empty
    std::string signalUnit = "mV";
    Layout layout = Layout::Flash;
    DateOrder dateOrder = DateOrder::YearFirst;  // the order used, never Auto
    // Seconds since 2000-01-01 00:00:00 of the logger's clock, one per record read.
    std::vector<int64_t, LargeAllocator<int64_t>> time;
    std::array<Series, kColumnCount> values;
    std::vector<int, LargeAllocator<int>> flag;  // the R flag of each record
    // Lines after the header that could not be read, and the first few of their numbers
    // (counted from 1 at the file's first line).
    int64_t unreadable = 0;
    std::vector<int64_t> unreadableLines;
    int64_t lines = 0;

    size_t size() const { return time.size(); }
    const Series& operator[](Column c) const { return values[static_cast<size_t>(c)]; }
};

inline constexpr size_t kUnreadableLinesKept = 10;

// Reads records from text already in memory. The dates are read in `order`; Auto lets the
// records decide (chooseDateOrder), and where they cannot, `written` does: the order in which
// the logger that made the file has its dates written by flash (day first for a
// comma-separated export), exchanged in a file thinout converted.
DataFile parseDataFile(std::string_view text, DateOrder order = DateOrder::Auto,
                       DateOrder written = DateOrder::YearFirst);

// Where the fields of a record line stand, as offsets into the line: its time, the end of its
// R flag, and each value column's text, [begin, end), with its value in double precision for the
// columns whose bits (1 << column) are `wanted` (0 for the others). False when the line is no
// record, the same lines the reader leaves out (but for a layout other than the file's).
struct RecordFields {
    struct Span {
        size_t begin, end;
    };
    Layout layout;
    size_t timeBegin, timeEnd;
    size_t flagEnd;
    std::array<Span, kColumnCount> values;
    std::array<double, kColumnCount> value;
};
bool recordFieldsOf(std::string_view line, RecordFields& fields, unsigned wanted = ~0u);

struct ReadResult {
    std::optional<DataFile> file;
    std::string error;  // why nothing could be read
};

// The largest file read as a data file: some 2.4 million records of 105 bytes, twenty full
// cards (a full card's data file is 12.6 MB). A larger file is refused before it is read.
inline constexpr std::uintmax_t kDataFileLimit = 250'000'000;

// Reads a whole file; an error when it cannot be read, has no header or holds no record, or is
// larger than kDataFileLimit.
ReadResult readDataFile(const fs::path& path, DateOrder order = DateOrder::Auto,
                        DateOrder written = DateOrder::YearFirst);

// Records of a file in time order, from its record `first` to `last` (counted from 1): a run
// of the logger.
struct TimeRun {
    size_t first = 0, last = 0;
    int64_t from = 0, to = 0;  // the earliest and latest time in it
};

// Where the time of a file's records goes back, it holds several runs of the logger (a
// retrieval of a card the logger wrote twice, a clock set back). The first two that cover some
// of the same times, whose lines a plot draws over each other, and how many runs there are;
// nothing when no two runs cover the same times.
struct OverlappingRuns {
    TimeRun earlier, later;
    size_t runs = 0;
};
std::optional<OverlappingRuns> overlappingRuns(const DataFile& file);

// For the user: which runs cover the same times, and what to do about it.
std::string overlapText(const OverlappingRuns& overlap);

// "2017-12-14 08:11:13" of a record's time.
std::string timeText(int64_t seconds);

// The time of a text typed in the logger's clock, "2017-12-14 08:11" or "2017-12-14 08:11:13"
// (a "T" may stand for the blank), years 2000 to 2099 as the records have them; nothing for
// any other text.
std::optional<int64_t> timeOfText(std::string_view text);

}  // namespace plot
