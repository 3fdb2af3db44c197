#include "flash/core/flash_datafile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace flash {

namespace {

// Right-aligns the `length` characters that end at `end` in a field of at least `width`.
char* placeRight(char* out, int width, const char* begin, const char* end) {
    const size_t length = static_cast<size_t>(end - begin);
    const size_t w = static_cast<size_t>(width);
    if (length < w) {
        std::memset(out, ' ', w - length);
        out += w - length;
    }
    std::memcpy(out, begin, length);
    return out + length;
}

constexpr uint64_t kPowers[] = {1, 10, 100, 1000};

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "%W.Pf" of a single-precision value promoted to double, as printf writes it: the exact
// value rounded half to even at P decimals. A float is m * 2^e exactly, so for the values the
// data file meets this is exact integer arithmetic; NaN and infinity are left to printf, and
// values of 2^43 and more to std::to_chars, which also gives printf's digits.
template <int Width, int Precision>
char* fixed(char* out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int exponent = static_cast<int>((bits >> 23) & 0xff);
    if (exponent == 0xff) {
        char format[16];
        std::snprintf(format, sizeof format, "%%%d.%df", Width, Precision);
        char text[64];
        const int n = std::snprintf(text, sizeof text, format, static_cast<double>(value));
        std::memcpy(out, text, static_cast<size_t>(n));
        return out + n;
    }
    char field[64];
    char* const end = field + sizeof field;
    std::memset(end - 16, ' ', 16);
    char* p;
    uint64_t mantissa = bits & 0x7fffff;
    const int shift = exponent == 0 ? 149 : 150 - exponent;  // value = mantissa * 2^-shift
    if (exponent != 0) mantissa |= 0x800000;
    if (shift < -20) {
        p = field;
        char* last = std::to_chars(field, end, static_cast<double>(value), std::chars_format::fixed,
                                   Precision)
                         .ptr;
        return placeRight(out, Width, p, last);
    }
    const uint64_t scaled = mantissa * kPowers[Precision];  // below 2^34
    uint64_t units;                                         // value * 10^Precision, rounded
    if (shift <= 0) {
        units = scaled << -shift;
    } else if (shift >= 40) {
        units = 0;  // below half a unit of the last place
    } else {
        units = scaled >> shift;
        const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
        const uint64_t half = uint64_t{1} << (shift - 1);
        // Without a branch: which way a value rounds is hard to predict.
        units +=
            static_cast<uint64_t>(rest > half) | (static_cast<uint64_t>(rest == half) & units & 1);
    }
    p = end;
    if constexpr (Precision == 3) {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    }
    std::memcpy(p -= 2, kPairs + 2 * (units % 100), 2);
    units /= 100;
    *--p = '.';
    while (units >= 100) {
        std::memcpy(p -= 2, kPairs + 2 * (units % 100), 2);
        units /= 100;
    }
    if (units >= 10)
        std::memcpy(p -= 2, kPairs + 2 * units, 2);
    else
        *--p = static_cast<char>('0' + units);
    if (bits >> 31) *--p = '-';
    if (end - p <= Width) {
        std::memcpy(out, end - Width, Width);  // the blanks before p pad the field
        return out + Width;
    }
    return placeRight(out, Width, p, end);
}

// "%Nd" with N = Width.
template <int Width>
char* integer(char* out, int value) {
    char field[16];
    char* const end = field + sizeof field;
    if (value < 0) return placeRight(out, Width, field, std::to_chars(field, end, value).ptr);
    // Digits from the right over a field of blanks: the blanks before them pad it.
    std::memset(field, ' ', sizeof field);
    char* p = end;
    unsigned rest = static_cast<unsigned>(value);
    do {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (end - p <= Width) {
        std::memcpy(out, end - Width, Width);
        return out + Width;
    }
    return placeRight(out, Width, p, end);
}

}  // namespace

std::string underline() { return std::string(27, ' ') + std::string(43, '-'); }

std::string headerLines(std::string_view title) {
    return std::string(title) + "\r\n" + underline() + "\r\n" + std::string(kColumnsLine) + "\r\n";
}

RecordValues recordValues(int number, const DecoderState& s) {
    RecordValues v;
    v.number = number;
    v.time = s.timeString();
    v.rFlag = s.rFlag();
    for (int i = 0; i < 4; ++i) v.net[i] = s.net[static_cast<size_t>(i)];
    v.baseline = s.baseline;
    v.battery = s.battery();
    v.temperature = s.temperature();
    v.conductivity = s.conductivity;
    return v;
}

size_t formatRecordLine(char* out, const RecordValues& v) {
    // The longest line, with every field at its widest (43 characters for the largest float),
    // is well below the capacity, so the line is built in place and then cut.
    char* p = out;
    p = integer<5>(p, v.number);
    *p++ = ' ';
    const size_t timeLength = v.time.size() < 64 ? v.time.size() : 64;
    p = placeRight(p, 16, v.time.data(), v.time.data() + timeLength);
    *p++ = ' ';
    p = integer<1>(p, v.rFlag);
    *p++ = ' ';
    p = fixed<7, 2>(p, v.net[0]);
    p = fixed<10, 2>(p, v.net[1]);
    p = fixed<10, 2>(p, v.net[2]);
    p = fixed<10, 2>(p, v.net[3]);
    p = fixed<10, 2>(p, v.baseline);
    p = fixed<10, 2>(p, v.battery);
    p = fixed<10, 2>(p, v.temperature);
    p = fixed<10, 3>(p, v.conductivity);
    const size_t length = static_cast<size_t>(p - out);
    return length < kRecordLineLength ? length : kRecordLineLength;
}

std::string recordLine(const RecordValues& values) {
    char out[kRecordLineCapacity];
    return std::string(out, formatRecordLine(out, values));
}

bool DataFileWriter::open(const fs::path& path, std::string_view title) {
    used_ = 0;
    error_.clear();
    if (!file_.open(path)) {
        error_ = file_.out().error();
        return false;
    }
    file_.out().write(headerLines(title));
    return ok();
}

void DataFileWriter::record(int number, const DecoderState& state) {
    // Room for the whole line before it is cut, and its CR LF.
    if (kBuffer - used_ < kRecordLineCapacity + 2) flush();
    char* line = buffer_.get() + used_;
    const size_t length = formatRecordLine(line, recordValues(number, state));
    line[length] = '\r';
    line[length + 1] = '\n';
    used_ += length + 2;
}

void DataFileWriter::flush() {
    file_.out().write(std::string_view(buffer_.get(), used_));
    used_ = 0;
}

bool DataFileWriter::commit() {
    flush();
    const qv::FileResult done = file_.commit();
    error_ = done.error;
    return static_cast<bool>(done);
}

}  // namespace flash
