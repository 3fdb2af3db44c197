/*
 * Splits a data file's text at line feeds and passes each piece to a Converter, which rewrites the
 * title, copies the next two lines and puts the model's results in place of a record's four
 * signals. A Converter carries the line count, the turbidity segment and the records' layout from
 * one call to the next, so an instance serves one file, with its lines given once and in order.
 * The outcome grows alongside the text, and a title in another unit stops both.
 */
#include "plot/analysis/ppb_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/textfile.h"

namespace ppb {

namespace {

constexpr std::string_view kSignalsIn = "Signals in ";

std::string_view withoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> titleOf(std::string_view title, std::string* unit) {
    title = withoutTrailingBlanks(title);
    const size_t at = title.find(kSignalsIn);
    if (at == std::string_view::npos) return std::string(title) + "   Signals in ppb";
    const std::string_view named = title.substr(at + kSignalsIn.size());
    // All that follows "Signals in " has to be the unit, in either case: "Signals in mv" passes,
    // while "Signals in mV raw" is taken as the unit "mV raw" and refused.
    if (!qv::equalsIgnoringCase(named, "mV")) {
        if (unit) *unit = std::string(named);
        return std::nullopt;
    }
    return std::string(title.substr(0, at)) + "Signals in ppb";
}

namespace {

// "00" to "99", to write two digits at once.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// appendField() into `out`, which has room for 64 characters; the characters written.
size_t writeField(char* out, double value, int width, bool first) {
    // A later field gives up one character for its blank: at width 10, 99999.999 still fits with
    // three decimals and 100000.000 does not.
    const int room = first ? width : width - 1;
    // Three decimals through whole thousandths, rounded half away from zero as printf rounds a
    // value of the file's resolution; a value that rounds to zero is 0, never "-0.000".
    const double thousandths = value * 1000;
    // The bound keeps the cast to int64_t in range; NaN and infinity fail the comparison too and
    // go on to std::to_chars below.
    if (std::abs(thousandths) < 1e15) {
        const auto whole = static_cast<int64_t>(thousandths + (thousandths < 0 ? -0.5 : 0.5));
        uint64_t magnitude = static_cast<uint64_t>(whole < 0 ? -whole : whole);
        char digits[32];
        char* const end = digits + sizeof digits;
        // Digits are filled in from the end backwards: 12.345 is 12345 thousandths, so '5', "34",
        // '.' and "12" are written in that order.
        char* p = end;
        // The decimals, then the whole part two digits at a time.
        const auto decimals = static_cast<unsigned>(magnitude % 1000);
        magnitude /= 1000;
        *--p = static_cast<char>('0' + decimals % 10);
        p -= 2;
        std::memcpy(p, kPairs + 2 * (decimals / 10), 2);
        *--p = '.';
        while (magnitude >= 100) {
            p -= 2;
            std::memcpy(p, kPairs + 2 * (magnitude % 100), 2);
            magnitude /= 100;
        }
        // A last part below ten gets one digit, so 5 has no leading zero and 0.25 still becomes
        // "0.250".
        if (magnitude >= 10) {
            p -= 2;
            std::memcpy(p, kPairs + 2 * magnitude, 2);
        } else {
            *--p = static_cast<char>('0' + magnitude);
        }
        if (whole < 0) *--p = '-';
        const auto length = static_cast<int>(end - p);
        if (length <= room) {
            std::memset(out, ' ', static_cast<size_t>(width - length));
            std::memcpy(out + width - length, p, static_cast<size_t>(length));
            return static_cast<size_t>(width);
        }
    }
    // Fewer decimals where three do not fit, and none, wider than the field, where nothing does.
    char text[64];
    size_t length = 0;
    // In a first field of width 7, 12345.678 needs 8 characters with two decimals and 7 with one,
    // so it ends as "12345.7". If nothing fits, the text without decimals from the last turn
    // stays.
    for (int decimals = kDecimals - 1; decimals >= 0; --decimals) {
        const auto r = std::to_chars(text, text + 48, value, std::chars_format::fixed, decimals);
        length = static_cast<size_t>(r.ptr - text);
        if (static_cast<int>(length) <= room) break;
    }
    // Nothing this long fits a file's line; what the system's printf would write is no better.
    length = std::min<size_t>(length, 48);
    // The lower limit of 0 or 1 keeps a value wider than its field from giving a negative pad,
    // which would turn into a huge size for memset.
    const auto pad = static_cast<size_t>(std::max(width - static_cast<int>(length), first ? 0 : 1));
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text, length);
    return pad + length;
}

}  // namespace

// The width must not go above 64, since the padding is written into this buffer as well.
void appendField(std::string& out, double value, int width, bool first) {
    char text[64];
    out.append(text, writeField(text, value, width, first));
}

void Converter::line(std::string_view line, std::string& out) {
    using concentration::kLamps;
    using concentration::kTracers;
    constexpr int kWidths[kLamps] = {7, 10, 10, 10};
    constexpr size_t kTemperature = static_cast<size_t>(plot::Column::Temperature);
    if (o_.otherUnit) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Counted before any check, so that the places reported are lines of the input, including
    // those left out of the output.
    const int64_t number = ++number_;
    if (number <= 3) {
        if (number == 1) {
            std::string unit;
            const auto title = titleOf(line, &unit);
            if (!title) {
                o_.otherUnit = unit;
                return;
            }
            out += *title;
        } else {
            out += line;
        }
        out += "\r\n";
        // Stays false for a text that ends before its third line.
        o_.header = number == 3;
        return;
    }
    // The signals and the temperature; the other columns are copied as they are.
    constexpr unsigned kWanted = 0xfu | 1u << kTemperature;
    plot::RecordFields fields;
    bool finite =
        plot::recordFieldsOf(line, fields, kWanted) && (!layout_ || *layout_ == fields.layout);
    // One signal that is not finite rejects the whole line, before it can touch the segment, the
    // layout or the temperature range.
    for (size_t i = 0; finite && i < kLamps; ++i) finite = std::isfinite(fields.value[i]);
    finite = finite && std::isfinite(fields.value[kTemperature]);
    if (!finite) {
        ++o_.unreadable;
        if (o_.unreadableLines.size() < plot::kUnreadableLinesKept)
            o_.unreadableLines.push_back(number);
        return;
    }
    // The first record accepted sets the layout; a later line that parses with another one counts
    // as unreadable.
    layout_ = fields.layout;
    const double temperature = fields.value[kTemperature];
    const std::array<double, kLamps> signals{fields.value[0], fields.value[1], fields.value[2],
                                             fields.value[3]};
    const concentration::Reading r = model_.convert(signals, temperature, segment_);
    if (r.extrapolated != 0) {
        // This has to run before add(), because a count still at zero marks the first occurrence.
        // The loop includes kTracers itself to reach the turbidity bit.
        for (size_t q = 0; q <= kTracers; ++q)
            if ((r.extrapolated & (1u << q)) && o_.extrapolated.records[q] == 0)
                o_.firstExtrapolated[q] = {
                    number,
                    std::string(line.substr(fields.timeBegin, fields.timeEnd - fields.timeBegin))};
        o_.extrapolated.add(o_.records, r.extrapolated);
    }
    // The first record sets both ends, so the initial 0 °C never enters the range.
    if (o_.records == 0) o_.lowestTemperature = o_.highestTemperature = temperature;
    o_.lowestTemperature = std::min(o_.lowestTemperature, temperature);
    o_.highestTemperature = std::max(o_.highestTemperature, temperature);
    ++o_.records;

    // The line is put together here, then appended at once; one longer than any record is
    // appended in its parts.
    const std::string_view rest = line.substr(fields.values[3].end);
    char text[512];
    char* p = text;
    // The room held back is 64 characters for each of the four fields, plus the blank and CR LF:
    // 512 − 259 leaves less than 253 for the copied parts.
    const bool fits = fields.flagEnd + rest.size() < sizeof text - 4 * 64 - 3;
    if (fits) {
        std::memcpy(p, line.data(), fields.flagEnd);
        p += fields.flagEnd;
    } else {
        out.append(line.substr(0, fields.flagEnd));
    }
    *p++ = ' ';
    for (size_t t = 0; t < kTracers; ++t) p += writeField(p, r.ppb[t], kWidths[t], t == 0);
    p += writeField(p, r.ntu, kWidths[3], false);
    if (fits) {
        std::memcpy(p, rest.data(), rest.size());
        p += rest.size();
    } else {
        // The start of the line is already in `out`, so the fields must follow before the rest;
        // resetting p then leaves just the CR LF for the final append.
        out.append(text, static_cast<size_t>(p - text));
        out.append(rest);
        p = text;
    }
    *p++ = '\r';
    *p++ = '\n';
    out.append(text, static_cast<size_t>(p - text));
}

Outcome convertText(std::string_view text, const concentration::Model& model, std::string& out) {
    Converter converter(model);
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a line feed is still converted, and a text ending in one gives no
        // extra empty line.
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        converter.line(text.substr(at, end - at), out);
        at = end + 1;
    }
    return converter.outcome();
}

}  // namespace ppb
