#include "plot/core/datafile_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

#include "common/path_text.h"
#include "common/system.h"
#include "common/textfile.h"

namespace plot {

namespace {

// info() indexes this table by the enum's value and columnNamed() pairs it with kHeadings by
// position, so both tables must keep the order of Column.
const std::array<ColumnInfo, kColumnCount> kColumns = {{
    {Column::Tracer1, "Tracer 1", "tracer1", "mV"},
    {Column::Tracer2, "Tracer 2", "tracer2", "mV"},
    {Column::Tracer3, "Tracer 3", "tracer3", "mV"},
    {Column::Turbidity, "Turbidity", "turbidity", "mV"},
    {Column::Baseline, "Baseline", "baseline", "mV"},
    {Column::Battery, "Battery", "battery", "V"},
    {Column::Temperature, "Temperature", "temperature", "mV ÷ 10"},
    {Column::Conductivity, "Conductivity", "conductivity", ""},
}};

// The headings of the third header line, in column order.
constexpr std::string_view kHeadings[kColumnCount] = {
    "Tracer 1", "Tracer 2", "Tracer 3", "Turbidity", "Baseline", "Battery V", "T", "Conductiv"};

// Drops blanks and lowers ASCII letters without regard to the locale, so "Battery V" and
// "batteryv" compare equal.
std::string squeezed(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t')
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// A data file's longest header line, the column headings. The title keeps at most this much of
// the first line, so a file that is one endless line (a sparse or binary file named as a data
// file) is not held in memory a second time.
constexpr size_t kHeaderLineLength = 104;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Days since 2000 of a stamp's date, remembered for the next stamp: records come in runs of
// one day.
class DayCounter {
  public:
    explicit DayCounter(DateOrder order) : order_(order) {}
    int64_t operator()(const Stamp& s) {
        if (!known_ || !sameDate(s, last_)) {
            // The date is dereferenced unchecked: the caller must first have dropped stamps that
            // this order cannot read.
            days_ = dayNumber(*dateOf(s, order_));
            last_ = s;
            known_ = true;
        }
        return days_;
    }

  private:
    DateOrder order_;
    Stamp last_;
    int64_t days_ = 0;
    bool known_ = false;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class LineScanner {
  public:
    explicit LineScanner(std::string_view line)
        : start_(line.data()), p_(line.data()), end_(line.data() + line.size()) {}

    size_t offset() const { return static_cast<size_t>(p_ - start_); }

    void skipBlanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
    }
    bool atEnd() {
        skipBlanks();
        return p_ == end_;
    }
    bool literal(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool peek(char c) const { return p_ < end_ && *p_ == c; }
    // One to three digits, as printf's "%02d" writes a value of 0 to 999.
    bool digits(int& value) {
        const char* start = p_;
        value = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9' && p_ - start < 3)
            value = value * 10 + (*p_++ - '0');
        return p_ != start;
    }
    // The record number: an integer, or the asterisks thinout writes when it does not fit.
    bool recordNumber() {
        skipBlanks();
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '*')) ++p_;
        return p_ != start && (p_ < end_ && (*p_ == ' ' || *p_ == '\t'));
    }
    bool integer(int& value) {
        skipBlanks();
        const auto r = std::from_chars(p_, end_, value);
        if (r.ec != std::errc()) return false;
        p_ = r.ptr;
        return true;
    }
    // A value field. Fields are short decimals as printf writes them ("-12.345"): a mantissa
    // up to 2^24 and up to ten decimals are both exact floats (and doubles), so one division
    // rounds exactly as from_chars does. Anything else (an exponent, a long mantissa, "nan") is
    // left to from_chars; a double takes the fields a float takes, no others.
    bool number(float& value) { return scanNumber(&value); }
    // The same, of a value in double precision, or of none (nullptr) for a field that must be a
    // number but whose value is not needed.
    template <typename Value>
    bool scanNumber(Value* value) {
        skipBlanks();
        static constexpr Value kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
        const char* p = p_;
        const bool negative = p < end_ && *p == '-';
        p += negative;
        uint32_t mantissa = 0;
        int digits = 0, decimals = 0;
        for (; p < end_ && isDigit(*p) && digits < 9; ++p, ++digits)
            mantissa = mantissa * 10 + static_cast<uint32_t>(*p - '0');
        if (p < end_ && *p == '.')
            for (++p; p < end_ && isDigit(*p) && digits < 9; ++p, ++digits, ++decimals)
                mantissa = mantissa * 10 + static_cast<uint32_t>(*p - '0');
        if (digits > 0 && mantissa <= (1u << 24) && decimals <= 10 && endsField(p)) {
            if (value) {
                const Value magnitude = static_cast<Value>(mantissa) / kPowers[decimals];
                *value = negative ? -magnitude : magnitude;
            }
            p_ = p;
            return true;
        }
        float single;
        const auto r = std::from_chars(p_, end_, single);
        // A number must end at a blank or at the line's end; "1.2.3" is two merged fields.
        if (r.ec != std::errc() || !endsField(r.ptr)) return false;
        if constexpr (std::is_same_v<Value, float>) {
            if (value) *value = single;
        } else if (value) {
            std::from_chars(p_, r.ptr, *value);
        }
        p_ = r.ptr;
        return true;
    }

  private:
    bool endsField(const char* p) const { return p == end_ || *p == ' ' || *p == '\t'; }

    const char* start_;
    const char* p_;
    const char* end_;
};

struct Record {
    Stamp stamp;
    Layout layout;
    int flag;
    float values[kColumnCount];
};

// "aa/bb/cc-hh:mm:ss" (flash) or "aa/bb/cc hh:mm:ss" (thinout).
bool readTime(LineScanner& s, Stamp& stamp, Layout& layout) {
    s.skipBlanks();
    int a, b, c, h, m, sec;
    if (!s.digits(a) || !s.literal('/') || !s.digits(b) || !s.literal('/') || !s.digits(c))
        return false;
    stamp.a = static_cast<uint16_t>(a);
    stamp.b = static_cast<uint16_t>(b);
    stamp.c = static_cast<uint16_t>(c);
    // The character after the date tells the layouts apart. In the flash layout the hour must
    // follow the dash directly, while the converted one may have several blanks.
    if (s.literal('-')) {
        layout = Layout::Flash;
    } else if (s.peek(' ')) {
        layout = Layout::Converted;
        s.skipBlanks();
    } else {
        return false;
    }
    if (!s.digits(h) || !s.literal(':') || !s.digits(m) || !s.literal(':') || !s.digits(sec))
        return false;
    if (h > 23 || m > 59 || sec > 59) return false;
    // 13:05:09 gives (13 * 60 + 5) * 60 + 9 = 47109.
    stamp.secondOfDay = (h * 60 + m) * 60 + sec;
    return true;
}

bool readRecord(std::string_view line, Record& r) {
    LineScanner s(line);
    if (!s.recordNumber() || !readTime(s, r.stamp, r.layout) || !s.integer(r.flag)) return false;
    for (float& v : r.values)
        if (!s.number(v)) return false;
    return s.atEnd();
}

// A record line exactly as flash (or thinout) lays it out, 103 characters and every field in its
// columns, read by those columns: some times faster than the scan, taking no line the scan would
// not take, and giving the same values. A record number past 99999 moves the rest of the line
// right and the line's end cuts the last field short, as flash writes it. A line of any other
// shape is left to the scan.
bool fixedFieldsOf(std::string_view line, unsigned wanted, RecordFields& f) {
    constexpr size_t kLength = 103;
    constexpr size_t kStart[kColumnCount] = {26, 33, 43, 53, 63, 73, 83, 93};
    constexpr size_t kDecimals[kColumnCount] = {2, 2, 2, 2, 2, 2, 2, 3};
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3};
    if (line.size() != kLength) return false;
    const char* const start = line.data();
    size_t i = 0;
    while (i < 5 && start[i] == ' ') ++i;
    if (i == 5) return false;
    size_t shift = 0;  // the digits of a record number wider than five
    while (isDigit(start[i])) {
        ++i;
        if (i > 5) ++shift;
        if (shift > 2) return false;
    }
    if (i != 5 + shift) return false;
    const char* const c = start + shift;
    const auto two = [c](size_t at) { return (c[at] - '0') * 10 + (c[at + 1] - '0'); };
    for (size_t at : {6, 9, 12, 15, 18, 21})
        if (!isDigit(c[at]) || !isDigit(c[at + 1])) return false;
    if (c[5] != ' ' || c[8] != '/' || c[11] != '/' || (c[14] != '-' && c[14] != ' ') ||
        c[17] != ':' || c[20] != ':' || c[23] != ' ' || !isDigit(c[24]) || c[25] != ' ')
        return false;
    if (two(15) > 23 || two(18) > 59 || two(21) > 59) return false;
    f.layout = c[14] == '-' ? Layout::Flash : Layout::Converted;
    f.timeBegin = shift + 6;
    f.timeEnd = shift + 23;
    f.flagEnd = shift + 25;
    static constexpr uint64_t kTens[] = {1,      10,      100,      1000,      10000,
                                         100000, 1000000, 10000000, 100000000, 1000000000};
    const auto digitAt = [start](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(start[at])) - unsigned{'0'};
    };
    for (size_t k = 0; k < kColumnCount; ++k) {
        const bool last = k + 1 == kColumnCount;
        const size_t decimals = kDecimals[k] - (last ? shift : 0);
        const size_t begin = shift + kStart[k];
        const size_t end = last ? kLength : shift + kStart[k + 1];
        const size_t point = end - decimals - 1;
        // A field after the first needs the blank that parts it from the one before.
        if ((k > 0 && start[begin] != ' ') || start[point] != '.') return false;
        uint64_t fraction = 0;
        for (size_t at = point + 1; at < end; ++at) {
            const unsigned digit = digitAt(at);
            if (digit > 9) return false;
            fraction = fraction * 10 + digit;
        }
        // The whole part from the point back: each digit by its place, so that no sum waits for
        // the one before; then a minus at most, and blanks to the field's start.
        uint64_t whole = 0;
        size_t at = point, places = 0;
        while (at > begin) {
            const unsigned digit = digitAt(at - 1);
            if (digit > 9) break;
            whole += digit * kTens[places++];
            --at;
        }
        if (places == 0) return false;
        const bool negative = at > begin && start[at - 1] == '-';
        at -= negative;
        f.values[k] = {at, end};
        while (at > begin)
            if (start[--at] != ' ') return false;
        f.value[k] = 0;
        if (wanted & (1u << k)) {
            const double magnitude =
                static_cast<double>(whole * kTens[decimals] + fraction) / kPowers[decimals];
            f.value[k] = negative ? -magnitude : magnitude;
        }
    }
    return true;
}

}  // namespace

bool recordFieldsOf(std::string_view line, RecordFields& f, unsigned wanted) {
    if (fixedFieldsOf(line, wanted, f)) return true;
    LineScanner s(line);
    Stamp stamp;
    int flag;
    if (!s.recordNumber()) return false;
    s.skipBlanks();
    f.timeBegin = s.offset();
    if (!readTime(s, stamp, f.layout)) return false;
    f.timeEnd = s.offset();
    if (!s.integer(flag)) return false;
    f.flagEnd = s.offset();
    for (size_t i = 0; i < f.values.size(); ++i) {
        s.skipBlanks();
        f.values[i].begin = s.offset();
        f.value[i] = 0;
        if (!s.scanNumber(wanted & (1u << i) ? &f.value[i] : nullptr)) return false;
        f.values[i].end = s.offset();
    }
    return s.atEnd();
}

namespace {

// Sorted line numbers of two sorted lists, at most kUnreadableLinesKept.
std::vector<int64_t> firstOfBoth(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    // Each list holds the earliest lines of its own kind, up to the limit, so cutting the merged
    // list gives the earliest of both kinds together.
    std::vector<int64_t> all;
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
    if (all.size() > kUnreadableLinesKept) all.resize(kUnreadableLinesKept);
    return all;
}

// The count goes on past the limit; only the list of lines stops growing.
void noteUnreadable(int64_t& count, std::vector<int64_t>& lines, int64_t line) {
    ++count;
    if (lines.size() < kUnreadableLinesKept) lines.push_back(line);
}

// Takes the instrument from between "Fluorometer" and the next " -", and the unit from after
// "Signals in " to the title's end: "Fluorometer 523 - Signals in mV" gives "523" and "mV".
// Without a dash the instrument is all the rest of the title; a phrase that is absent leaves its
// field untouched.
void readTitle(DataFile& file) {
    const std::string_view title = file.title;
    const size_t brand = title.find("Fluorometer");
    if (brand != std::string_view::npos) {
        std::string_view rest = title.substr(brand + 11);
        const size_t dash = rest.find(" -");
        file.instrument = std::string(trimmed(rest.substr(0, dash)));
    }
    const size_t in = title.find("Signals in ");
    if (in != std::string_view::npos) {
        const std::string_view unit = trimmed(title.substr(in + 11));
        if (!unit.empty()) file.signalUnit = std::string(unit);
    }
}

}  // namespace

const std::array<ColumnInfo, kColumnCount>& columns() { return kColumns; }

const ColumnInfo& info(Column column) { return kColumns[static_cast<size_t>(column)]; }

std::string_view unitOf(Column column, const DataFile& file) {
    const std::string_view own = info(column).unit;
    if (own != "mV") return own;
    if (qv::equalsIgnoringCase(file.signalUnit, "ppb")) {
        if (column == Column::Turbidity) return "NTU";
        if (column != Column::Baseline) return "ppb";
        return own;
    }
    return file.signalUnit;
}

std::vector<Column> defaultColumns() {
    return {Column::Tracer1, Column::Tracer2, Column::Tracer3, Column::Turbidity};
}

std::optional<Column> columnNamed(std::string_view name) {
    const std::string wanted = squeezed(name);
    // A column answers to its key, its file heading or its display name, so "T" finds Temperature.
    // Keys are compared as they stand and must therefore be lower case without blanks.
    for (size_t i = 0; i < kColumns.size(); ++i)
        if (wanted == kColumns[i].key || wanted == squeezed(kHeadings[i]) ||
            wanted == squeezed(kColumns[i].name))
            return kColumns[i].column;
    return std::nullopt;
}

DataFile parseDataFile(std::string_view text, DateOrder order, DateOrder written) {
    DataFile file;
    std::vector<Stamp, LargeAllocator<Stamp>> stamps;
    // Records whose date one of the orders cannot read, with their line numbers: few or none.
    std::vector<std::pair<size_t, int64_t>> oddDates;
    DateOrderEvidence evidence;
    std::vector<int64_t> badLines;
    bool layoutKnown = false;
    // A record line is 105 bytes with its line end; room for them all from the start.
    const size_t expected = text.size() / 100 + 1;
    stamps.reserve(expected);
    for (auto& column : file.values) column.reserve(expected);
    file.flag.reserve(expected);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const int64_t number = ++file.lines;
        if (number <= 3) {
            if (number == 1) file.title = std::string(trimmed(line.substr(0, kHeaderLineLength)));
            continue;
        }
        Record r;
        // A record of the other layout than the file's first record is not one of this file's.
        if (!readRecord(line, r) || (layoutKnown && r.layout != file.layout)) {
            noteUnreadable(file.unreadable, badLines, number);
            continue;
        }
        if (!layoutKnown) file.layout = r.layout, layoutKnown = true;
        const auto reads = evidence.add(r.stamp);
        if (!reads.yearFirst || !reads.dayFirst) oddDates.emplace_back(stamps.size(), number);
        stamps.push_back(r.stamp);
        file.flag.push_back(r.flag);
        for (int c = 0; c < kColumnCount; ++c)
            file.values[static_cast<size_t>(c)].push_back(r.values[c]);
    }
    readTitle(file);

    if (order == DateOrder::Auto)
        order = evidence.decide(file.layout == Layout::Flash ? written : exchanged(written));
    file.dateOrder = order;

    std::vector<int64_t> badDates;
    DayCounter dayOf(order);
    auto odd = oddDates.begin();
    size_t kept = 0;
    file.time.reserve(stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        if (odd != oddDates.end() && odd->first == i) {
            const int64_t line = (odd++)->second;
            if (!dateOf(stamps[i], order)) {
                noteUnreadable(file.unreadable, badDates, line);
                continue;
            }
        }
        file.time.push_back(dayOf(stamps[i]) * kSecondsPerDay + stamps[i].secondOfDay);
        if (kept != i) {
            for (auto& column : file.values) column[kept] = column[i];
            file.flag[kept] = file.flag[i];
        }
        ++kept;
    }
    for (auto& column : file.values) column.resize(kept);
    file.flag.resize(kept);
    file.unreadableLines = firstOfBoth(badLines, badDates);
    return file;
}

namespace {

// "3.2 GB", "250 MB": a file's size in the units of the file managers.
std::string sizeText(std::uintmax_t bytes) {
    char text[32];
    const double mb = static_cast<double>(bytes) / 1e6;
    if (mb >= 1000.0)
        std::snprintf(text, sizeof text, "%.1f GB", mb / 1000.0);
    else
        std::snprintf(text, sizeof text, "%.0f MB", mb);
    return text;
}

}  // namespace

ReadResult readDataFile(const fs::path& path, DateOrder order, DateOrder written) {
    std::FILE* const opened = qv::sys::openFile(path, "rb");
    if (!opened) return {std::nullopt, qv::describeError("cannot open", path, errno)};
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(opened, std::fclose);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    const std::uintmax_t size = ec ? 0 : fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
    if (ec) return {std::nullopt, qv::describeError("cannot read", path, ec.value())};
    if (!fs::is_regular_file(status))
        return {std::nullopt,
                qv::pathText(path) + " is not a regular file (a folder or a device?)"};
    if (size > kDataFileLimit)
        return {std::nullopt, qv::pathText(path) + " is " + sizeText(size) +
                                  ", more than a data file holds (at most " +
                                  sizeText(kDataFileLimit) +
                                  ", some 2.4 million records; a full card's is 12.6 MB): not "
                                  "read. Is it a data file? One this large is thinned out first "
                                  "(qorvent thin)."};
    // Read whole into one large buffer: fewer page faults than mapping the file, which on a
    // full card costs more than the copy. Unbuffered, the read goes straight into it.
    const LargeBuffer text(static_cast<size_t>(size));
    std::setvbuf(opened, nullptr, _IONBF, 0);
    // Less than the size when the file was shortened while read: what is there is the file.
    const size_t got = size > 0 ? std::fread(text.data(), 1, text.size(), opened) : 0;
    if (std::ferror(opened)) return {std::nullopt, qv::describeError("cannot read", path, errno)};
    DataFile file = parseDataFile(std::string_view(reinterpret_cast<const char*>(text.data()), got),
                                  order, written);
    if (file.lines < 3)
        return {std::nullopt,
                qv::pathText(path) + " is not a data file: it lacks the three header lines"};
    return {std::move(file), {}};
}

std::optional<OverlappingRuns> overlappingRuns(const DataFile& file) {
    const auto& time = file.time;
    // The runs before the current one that overlap no other, by their first time: the spans
    // they cover are disjoint.
    std::map<int64_t, TimeRun> earlier;
    std::optional<OverlappingRuns> found;
    size_t runs = 0;
    TimeRun run;
    auto close = [&](const TimeRun& r) {
        ++runs;
        if (found) return;
        // The span of an earlier run that begins before this run ends and ends after it begins.
        auto it = earlier.upper_bound(r.to);
        if (it != earlier.begin() && (--it)->second.to >= r.from) {
            found = OverlappingRuns{it->second, r, 0};
            return;
        }
        earlier.emplace(r.from, r);
    };
    for (size_t i = 0; i < time.size(); ++i) {
        if (i > 0 && time[i] < time[i - 1]) {
            close(run);
            run = {};
        }
        // Within a run the times go forward: its first is its earliest, its last its latest.
        if (run.first == 0) run = {i + 1, i + 1, time[i], time[i]};
        run.last = i + 1;
        run.to = time[i];
    }
    if (run.first != 0) close(run);
    if (found) found->runs = runs;
    return found;
}

std::string overlapText(const OverlappingRuns& o) {
    const auto describe = [](const TimeRun& r) {
        return "records " + std::to_string(r.first) + " to " + std::to_string(r.last) + " (" +
               timeText(r.from) + " to " + timeText(r.to) + ")";
    };
    std::string text = "The " + describe(o.earlier) + " and the " + describe(o.later) +
                       " cover the same times: runs of the logger whose times overlap";
    if (o.runs > 2) text += " (" + std::to_string(o.runs) + " runs in all)";
    return text +
           ", drawn over each other. A card's extraction (qorvent extract, and --from-slot for the "
           "runs after the first) gives each run a data file of its own.";
}

std::string timeText(int64_t seconds) {
    const int64_t day = dayOfTime(seconds);
    // dayOfTime() rounds down, so the rest is 0 to 86399 before 2000 as well: -1 is day -1 with
    // rest 86399, written "1999-12-31 23:59:59".
    const int64_t rest = seconds - day * kSecondsPerDay;
    const Date d = dateOfDay(day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return text;
}

std::optional<int64_t> timeOfText(std::string_view text) {
    text = trimmed(text);
    // Fixed fields: "YYYY-MM-DD HH:MM", then optionally ":SS".
    if (text.size() != 16 && text.size() != 19) return std::nullopt;
    const auto field = [&](size_t at, size_t width, int& value) {
        value = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (!isDigit(text[i])) return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second = 0;
    if (!field(0, 4, year) || text[4] != '-' || !field(5, 2, month) || text[7] != '-' ||
        !field(8, 2, day) || (text[10] != ' ' && text[10] != 'T') || !field(11, 2, hour) ||
        text[13] != ':' || !field(14, 2, minute))
        return std::nullopt;
    if (text.size() == 19 && (text[16] != ':' || !field(17, 2, second))) return std::nullopt;
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return dayNumber({year, month, day}) * kSecondsPerDay + (hour * 60 + minute) * 60 + second;
}

}  // namespace plot
