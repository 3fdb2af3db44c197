#include "thinout/decimator.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

namespace thinout {

namespace {

// Large reads and writes rather than one call per line. The chunks stay small enough to remain
// in the processor's cache while they are scanned and filled.
constexpr std::size_t kReadChunk = std::size_t{256} << 10;
constexpr std::size_t kWriteChunk = std::size_t{256} << 10;

// One character more than a line keeps, so a CR right before the LF can be told from a
// CR that a longer line would lose to the cut anyway.
constexpr std::size_t kKept = kLineLength + 1;

class InputLines {
  public:
    explicit InputLines(std::FILE* file)
        : file_(file), buf_(std::make_unique_for_overwrite<char[]>(kReadChunk)) {}

    // Reads the next line into line(), cut or blank-padded to kLineLength; false at the end
    // of the input or on a read error.
    bool read() { return next(true); }
    // Passes over the next line without keeping it.
    bool skip() { return next(false); }

    char* line() { return line_; }
    bool carriageReturnInside() const { return crInside_; }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    bool next(bool keep);
    bool fill();
    void finish(std::size_t total);

    std::FILE* file_;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    int error_ = 0;
    bool crInside_ = false;
    char line_[kKept] = {};
};

bool InputLines::fill() {
    if (atEnd_ || error_ != 0) return false;
    errno = 0;
    end_ = std::fread(buf_.get(), 1, kReadChunk, file_);
    pos_ = 0;
    if (end_ > 0) return true;
    if (std::ferror(file_)) {
        error_ = errno != 0 ? errno : EIO;
    } else {
        atEnd_ = true;
    }
    return false;
}

bool InputLines::next(bool keep) {
    std::size_t total = 0;
    bool any = false;
    while (pos_ < end_ || fill()) {
        any = true;
        const char* start = buf_.get() + pos_;
        const std::size_t avail = end_ - pos_;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
        const std::size_t seg = lf != nullptr ? static_cast<std::size_t>(lf - start) : avail;
        if (keep && total < kKept) std::memcpy(line_ + total, start, std::min(seg, kKept - total));
        total += seg;
        pos_ += lf != nullptr ? seg + 1 : seg;
        if (lf != nullptr) break;
    }
    if (!any || error_ != 0) return false;
    if (keep) finish(total);
    return true;
}

void InputLines::finish(std::size_t total) {
    if (total > 0 && total <= kKept && line_[total - 1] == '\r') --total;
    const std::size_t len = std::min(total, kLineLength);
    if (!crInside_ && std::memchr(line_, '\r', len) != nullptr) crInside_ = true;
    std::memset(line_ + len, ' ', kLineLength - len);
}

class Output {
  public:
    explicit Output(std::FILE* file)
        : file_(file), buf_(std::make_unique_for_overwrite<char[]>(kWriteChunk)) {}

    void put(const char* text, std::size_t len) {
        if (used_ + len > kWriteChunk) flush();
        std::memcpy(buf_.get() + used_, text, len);
        used_ += len;
    }
    void endLine() { put("\r\n", 2); }
    void flush();

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    std::FILE* file_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    int error_ = 0;
};

void Output::flush() {
    if (error_ == 0 && used_ > 0) {
        errno = 0;
        if (std::fwrite(buf_.get(), 1, used_, file_) != used_ || std::fflush(file_) != 0) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    used_ = 0;
}

std::size_t lengthWithoutTrailingBlanks(const char* line) {
    std::size_t len = kLineLength;
    while (len > 0 && line[len - 1] == ' ') --len;
    return len;
}

void copyHeader(InputLines& in, Output& out, Outcome& outcome) {
    for (int i = 0; i < 3 && !out.failed(); ++i) {
        if (!in.read()) return;
        out.put(in.line(), lengthWithoutTrailingBlanks(in.line()));
        out.endLine();
        ++outcome.headerLines;
    }
}

// Reads `step` lines; the last one is the kept record. A group cut short yields nothing.
bool readGroup(InputLines& in, int step, Outcome& outcome) {
    for (int i = 1; i < step; ++i) {
        if (!in.skip()) return false;
        ++outcome.dataLines;
    }
    if (!in.read()) return false;
    ++outcome.dataLines;
    return true;
}

// How far the date stands right of its usual place: a data file's record number fills five
// columns up to 99999 and one more from 100000 on, which moves the rest of the line.
// A record number holds ten digits at most.
std::size_t numberOverflow(const char* line) {
    std::size_t shift = 0;
    while (shift < 5 && line[5 + shift] >= '0' && line[5 + shift] <= '9') ++shift;
    return shift;
}

// Day and year change places (columns 7-8 and 13-14) and the date-time separator in column
// 15 becomes a blank.
void rearrangeDate(char* line) {
    std::swap_ranges(line + 6, line + 8, line + 12);
    line[14] = ' ';
}

// The record number right-aligned in five columns, or five asterisks when it does not fit.
void putNumber(Output& out, int number) {
    char field[5];
    if (number > 99999) {
        std::memset(field, '*', sizeof field);
    } else {
        int pos = 5;
        do {
            field[--pos] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0 && pos > 0);
        std::memset(field, ' ', static_cast<std::size_t>(pos));
    }
    out.put(field, sizeof field);
}

// The new number, then the line from the blank after its own number (`from`) on.
void putRecord(Output& out, int number, const char* line, std::size_t from) {
    putNumber(out, number);
    const std::size_t len = lengthWithoutTrailingBlanks(line);
    if (len > from) out.put(line + from, len - from);
    out.endLine();
}

void copyRecords(InputLines& in, Output& out, int step, Outcome& outcome) {
    for (int number = 1; number <= kRecordLimit && !out.failed(); ++number) {
        if (!readGroup(in, step, outcome)) return;
        // A wider record number is dropped with the rest of it, so the kept line comes out
        // laid out as every other.
        const std::size_t shift = numberOverflow(in.line());
        rearrangeDate(in.line() + shift);
        putRecord(out, number, in.line(), 5 + shift);
        ++outcome.records;
    }
}

// The lines past the record limit, counted so that the user learns what the converted file
// could not take; only when the step would have kept one more of them.
void countLeftOut(InputLines& in, int step, Outcome& outcome) {
    if (outcome.records < kRecordLimit || !in.read()) return;
    const std::size_t shift = numberOverflow(in.line());
    std::string first(in.line() + 6 + shift, 17);
    long long lines = 1;
    while (in.skip()) ++lines;
    if (lines < step) return;
    outcome.leftOut = lines;
    outcome.firstLeftOutTime.assign(withoutTrailingBlanks(first));
}

std::string count(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string fileNameField(std::string_view typed) {
    std::string name(typed.substr(0, kNameLength));
    name.resize(kNameLength, ' ');
    return name;
}

std::string_view withoutTrailingBlanks(std::string_view text) {
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

bool hasDataExtension(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = withoutTrailingBlanks(name.substr(dot));
    return ext == ".mv" || ext == ".ppb";
}

std::string outputNameField(std::string_view name) {
    const std::size_t dot = name.find('.');
    std::string out(name.substr(0, dot));
    out += '1';
    out += name.substr(dot);
    return out;
}

bool isBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::optional<int> parseStep(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    const char* begin = line.data() + first;
    const char* end = line.data() + line.size();
    if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc{}) return std::nullopt;
    if (ptr != end && *ptr != ' ' && *ptr != '\t' && *ptr != ',') return std::nullopt;
    return value;
}

Outcome convert(std::FILE* in, std::FILE* out, int step) {
    InputLines input(in);
    Output output(out);
    Outcome outcome;
    copyHeader(input, output, outcome);
    if (!input.failed()) copyRecords(input, output, step, outcome);
    if (!input.failed() && !output.failed()) countLeftOut(input, step, outcome);
    output.flush();
    outcome.carriageReturnInside = input.carriageReturnInside();
    if (input.failed()) {
        outcome.fault = Fault::read;
        outcome.error = input.error();
    } else if (output.failed()) {
        outcome.fault = Fault::write;
        outcome.error = output.error();
    }
    return outcome;
}

std::string keptSummary(const Outcome& o, int step) {
    if (o.headerLines == 0) return "nothing";
    if (o.records == 0) return o.headerLines == 3 ? "the header only, no record" : "no record";
    std::string text = count(o.records, "record", "records");
    if (o.leftOut > 0)
        return text + ", the most it takes: " + std::to_string(o.leftOut) + " left out";
    return text +
           (step == 1 ? ", every record kept" : ", one in " + std::to_string(step) + " kept");
}

std::optional<std::string> conversionWarning(
    const Outcome& o, int step, std::string_view input, std::string_view output,
    const std::function<std::string(int step)>& howToThin) {
    const std::string in(input), out(output);
    if (o.leftOut > 0) {
        // The smallest step that reaches the end of the input within the limit.
        const long long lines = o.dataLines + o.leftOut;
        const long long fits = (lines + kRecordLimit - 1) / kRecordLimit;
        std::string text = out + " holds " + std::to_string(kRecordLimit) +
                           " records, the most a converted file takes (its record numbers have "
                           "five characters): the last " +
                           count(o.leftOut, "record", "records") + " of " + in + ", from " +
                           o.firstLeftOutTime + " on, " + (o.leftOut == 1 ? "was" : "were") +
                           " left out.";
        if (fits <= INT_MAX)
            text += " To keep one record in " + std::to_string(fits) +
                    " to the end of the file: " + howToThin(static_cast<int>(fits));
        return text;
    }
    if (o.carriageReturnInside && o.records == 0)
        return in + " has its lines ended by a carriage return alone (as old spreadsheets save " +
               "them), so it reads as " + count(o.headerLines, "line", "lines") + " and " + out +
               " holds no record. Save it with CR LF or LF line ends and thin it again.";
    if (o.headerLines == 0) return in + " is empty: " + out + " holds nothing.";
    if (o.records > 0) return std::nullopt;
    if (o.headerLines < 3)
        return in + " has " + count(o.headerLines, "line", "lines") +
               ", fewer than the three header lines: " + out + " holds them and no record.";
    if (o.dataLines == 0)
        return in + " has no record after its three header lines: " + out +
               " holds the header only.";
    return in + " has " + count(o.dataLines, "record", "records") + ", fewer than the step " +
           std::to_string(step) + ": " + out + " holds the header only.";
}

}  // namespace thinout
