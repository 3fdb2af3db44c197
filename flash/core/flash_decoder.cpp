#include "flash/core/flash_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/logger_type.h"
#include "flash/core/flash_record.h"

namespace flash {

static_assert(RecordBuffer::kCapacity == kRecordBuffer);

namespace {

using qv::kLampBlockLength;
using qv::millivolts;

// One reading "%Nld%6ld" at `pos`; false when it does not parse.
bool reading(const RecordBuffer& record, size_t pos, int hiWidth, long& hi, long& lo) {
    qv::Scanner in = record.at(pos);
    return in.integer(hi, hiWidth) && in.integer(lo, 6);
}

void twoDigits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// "%02d/%02d/%02d-%02d:%02d:%02d"
void writeTimeText(DecoderState& s) {
    const auto& t = s.time;
    char* out = s.timeText.data();
    // Every value from 0 to 99 (the test on unsigned values also turns negative ones away).
    unsigned outside = 0;
    for (int v : t) outside |= static_cast<unsigned>(v) > 99u ? 1u : 0u;
    if (outside == 0) {
        twoDigits(out, t[0]);
        out[2] = '/';
        twoDigits(out + 3, t[1]);
        out[5] = '/';
        twoDigits(out + 6, t[2]);
        out[8] = '-';
        twoDigits(out + 9, t[3]);
        out[11] = ':';
        twoDigits(out + 12, t[4]);
        out[14] = ':';
        twoDigits(out + 15, t[5]);
        out[17] = '\0';
    } else {
        // The three-character hour field can give a value such as 123, which twoDigits cannot
        // write.
        std::snprintf(out, s.timeText.size(), "%02d/%02d/%02d-%02d:%02d:%02d", t[0], t[1], t[2],
                      t[3], t[4], t[5]);
    }
}

// Each returns whether all six fields were read.
bool cardStamp(DecoderState& s, const RecordBuffer& record, size_t pos) {
    qv::Scanner in = record.at(pos);
    for (size_t k = 0; k < 6; ++k) {
        int value;
        if (!in.integer(value, 2)) return false;
        s.time[k] = value;
    }
    return true;
}

// "%2d%1s%2d%1s%2d%3d%1s%2d%1s%2d" from position 2.
bool tavolexStamp(DecoderState& s, const RecordBuffer& record) {
    static constexpr int kWidth[10] = {2, -1, 2, -1, 2, 3, -1, 2, -1, 2};
    qv::Scanner in = record.at(2);
    size_t k = 0;
    for (int width : kWidth) {
        if (width < 0) {
            std::string_view separator;
            if (!in.word(separator, 1)) return false;
        } else {
            int value;
            if (!in.integer(value, width)) return false;
            s.time[k++] = value;
        }
    }
    return true;
}

}  // namespace

namespace {

// Bits 5 give count 2 and index {0, 2}: lamps are listed in ascending order, the order in which
// decode assigns the blocks of a record.
constexpr LampSet lampSetOfBits(int bits) {
    LampSet set;
    for (int i = 0; i < 4; ++i) {
        if (bits & (1 << i)) {
            set.on[static_cast<size_t>(i)] = true;
            set.index[static_cast<size_t>(set.count++)] = i;
        }
    }
    return set;
}

// Every record takes its lamp set afresh: the sixteen sets are made once.
constexpr std::array<LampSet, 16> kLampSets = [] {
    std::array<LampSet, 16> sets;
    for (int bits = 0; bits < 16; ++bits) sets[static_cast<size_t>(bits)] = lampSetOfBits(bits);
    return sets;
}();

}  // namespace

// The pattern's distance from kFirstPattern, modulo 16, is the bit mask: a distance of 3 selects
// lamps 0 and 1, and so does 19.
LampSet lampSetFrom(unsigned char pattern) {
    return kLampSets[static_cast<size_t>((static_cast<int>(pattern) - kFirstPattern) & 0x0f)];
}

DecoderState startState(int loggerType) {
    DecoderState s;
    // The text exports' records have four lamps and the conductivity block; a card's first
    // record says what it holds, whatever number the calibration file gives.
    if (loggerType == qv::kTavolexLogger || loggerType == qv::kCommaSeparated) {
        s.conductivityBlock = 1;
        s.lamps = lampSetFrom('O');
    }
    writeTimeText(s);
    return s;
}

namespace {

// `decode`; whether the whole time stamp was read.
bool decodeRecord(DecoderState& s, std::string_view text, Stamp stamp) {
    const RecordBuffer record(text);
    const size_t n = static_cast<size_t>(s.lamps.count);
    const size_t d = static_cast<size_t>(s.blockOffset < 0 ? 0 : s.blockOffset);
    const size_t u = s.conductivityBlock ? 1 : 0;

    s.baseline = 0.0f;
    for (size_t q = 0; q < n; ++q) {
        const size_t j = static_cast<size_t>(s.lamps.index[q]);
        const qv::LampBlock block = qv::readLampBlock(record.at(d + kLampBlockLength * q));
        if (block.firstReading()) {
            const float value = static_cast<float>(millivolts(block.hi1, block.lo1));
            if (value > 0.0f) s.readings[j] = value;
        }
        s.baseline = std::max(s.baseline, s.readings[j]);  // the reading only when greater
        if (block.secondReading()) {
            const float value = static_cast<float>(millivolts(block.hi2, block.lo2) -
                                                   static_cast<double>(s.readings[j]));
            if (value > 0.0f) s.net[j] = value;
        }
    }

    long hi, lo;
    float battery = 0.0f;
    if (n == 0 ? reading(record, d + 1, 4, hi, lo)
               : reading(record, d + kLampBlockLength * n, 5, hi, lo))
        battery = static_cast<float>(kBatteryFactor * millivolts(hi, lo) / kBatteryDivisor);
    s.readings[n] = battery > 0.0f ? battery : kSupplyFallback;

    float temperature = 0.0f;
    if (reading(record, d + kLampBlockLength * n + 11, 5, hi, lo))
        temperature =
            static_cast<float>(kTemperatureFactor * static_cast<double>(qv::kMillivoltsPerCount) *
                               static_cast<double>(qv::countOf(hi, lo)));
    s.readings[n + 1] = temperature > 0.0f ? temperature : kSupplyFallback;

    if (u) {
        long hi0, r0, hi1, r1;
        // A reading that does not parse leaves the conductivity as it was.
        if (reading(record, d + kLampBlockLength * n + 22, 5, hi0, r0) &&
            reading(record, d + kLampBlockLength * n + 33, 5, hi1, r1)) {
            float c0 = static_cast<float>(r0);
            float c1 = static_cast<float>(r1);
            if (c1 > kConductivityLimit) c1 = kConductivitySubstitute;
            if (c0 == 0.0f) c0 = kConductivitySubstitute;
            const float value =
                static_cast<float>(static_cast<double>(c1) / static_cast<double>(c0));
            if (value > 0.0f) s.conductivity = value;
        }
    }

    {
        std::string_view flag;
        if (record.at(kLampBlockLength * n + 23 + kLampBlockLength * u).word(flag, 1))
            s.rFlagChar = flag[0];
    }

    const bool stamped =
        stamp == Stamp::tavolex
            ? tavolexStamp(s, record)
            : cardStamp(s, record, kLampBlockLength * n + 41 + kLampBlockLength * u);
    writeTimeText(s);
    return stamped;
}

}  // namespace

void decode(DecoderState& s, std::string_view text, Stamp stamp) { decodeRecord(s, text, stamp); }

bool decodeMeasurementLine(DecoderState& s, std::string_view line, int loggerType, int prefixLength,
                           bool conductivityBlock) {
    // The line always carries the four lamps, whatever its first character says.
    static const LampSet kAllLamps = lampSetFrom('O');
    s.lamps = kAllLamps;
    s.blockOffset = prefixLength;
    s.conductivityBlock = conductivityBlock ? 1 : 0;
    return decodeRecord(s, line, loggerType == qv::kTavolexLogger ? Stamp::tavolex : Stamp::card);
}

void setRecordTime(DecoderState& s, const std::array<int, 6>& time) {
    s.time = time;
    writeTimeText(s);
}

void parsecsv(DecoderState& s, std::string_view line) {
    // "%[^,],%d,%f,%f,%f,%f,%f,%f,%f,%f,%f" over the record buffer; a value that does not parse
    // keeps what it had, and so does every value after it.
    qv::Scanner in =
        qv::Scanner::ofString(line.substr(0, std::min<size_t>(line.size(), kRecordBuffer)));
    std::string_view field;
    // An empty first field fails the whole scan: every value keeps what it had.
    if (in.set(field, ",", true)) {
        // At most 31 characters of the field are kept.
        s.csvTimeField.fill('\0');
        field.copy(s.csvTimeField.data(), s.csvTimeField.size() - 1);

        const size_t n = static_cast<size_t>(s.lamps.count);
        // Baseline comes before net[3] in the line, and the supply values go to the same slots
        // decode uses.
        float* const values[] = {&s.net[0], &s.net[1],      &s.net[2],         &s.baseline,
                                 &s.net[3], &s.readings[n], &s.readings[n + 1]};
        int dropped;
        float droppedReal;
        if (in.literal(',') && in.integer(dropped) && in.literal(',') && in.real(droppedReal) &&
            in.literal(',') && in.real(droppedReal))
            for (float* value : values)
                if (!in.literal(',') || !in.real(*value)) break;
    }

    // Day/month/two-digit year-hh:mm:ss from a field like "'2017-12-14 08:11:13". A short
    // field lacks characters: they become blanks, as do control characters, so the time text
    // is always 17 printable characters.
    static constexpr int kFrom[17] = {9,  10, -1, 6,  7,  -1, 3,  4, -1,
                                      12, 13, 14, 15, 16, 17, 18, 19};
    static constexpr char kFixed[17] = {0, 0, '/', 0, 0, '/', 0, 0, '-'};
    // The example gives "14/12/17-08:11:13", day first, where writeTimeText puts the year first.
    // After a failed scan the text is rebuilt from the previous field.
    const char* f = s.csvTimeField.data();
    const size_t fieldLength = std::strlen(f);
    for (size_t i = 0; i < 17; ++i) {
        char c;
        if (kFrom[i] < 0) {
            c = kFixed[i];
        } else {
            const size_t at = static_cast<size_t>(kFrom[i]);
            c = at < fieldLength ? f[at] : ' ';
            if (static_cast<unsigned char>(c) < 32) c = ' ';
        }
        s.timeText[i] = c;
    }
    s.timeText[17] = '\0';
}

// Not calendar time: every month counts 31 days and a year 372, so 28 February to 1 March is 4
// days. The count wraps, and two-digit years from 67 on come out negative. parsecsv does not set
// time, so its lines leave this count unchanged.
int32_t secondsCount(const DecoderState& s) {
    const auto& t = s.time;
    const uint32_t days = static_cast<uint32_t>(t[2]) + 31u * static_cast<uint32_t>(t[1]) +
                          372u * static_cast<uint32_t>(t[0]);
    const uint32_t value = static_cast<uint32_t>(t[5]) + 60u * static_cast<uint32_t>(t[4]) +
                           3600u * static_cast<uint32_t>(t[3]) + 86400u * days;
    return static_cast<int32_t>(value);
}

}  // namespace flash
