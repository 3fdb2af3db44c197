#include "flash_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "flash_scanner.h"

namespace flash {

static_assert(RecordBuffer::kCapacity == kRecordBuffer);

namespace {

// hi * 65536 + lo in 32-bit signed arithmetic, wrapping as the logger does.
int32_t count(long hi, long lo) {
    const uint32_t value = static_cast<uint32_t>(hi) * 65536u + static_cast<uint32_t>(lo);
    return static_cast<int32_t>(value);
}

double millivolts(long hi, long lo) {
    return static_cast<double>(kConverterStep) * static_cast<double>(count(hi, lo));
}

// One reading "%Nld%6ld" at `pos`; false when it does not parse.
bool reading(const RecordBuffer& record, size_t pos, int hiWidth, long& hi, long& lo) {
    FieldScanner in = record.at(pos);
    return in.integer(hiWidth, hi) && in.integer(6, lo);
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
        std::snprintf(out, s.timeText.size(), "%02d/%02d/%02d-%02d:%02d:%02d", t[0], t[1], t[2],
                      t[3], t[4], t[5]);
    }
}

void cardStamp(DecoderState& s, const RecordBuffer& record, size_t pos) {
    FieldScanner in = record.at(pos);
    for (size_t k = 0; k < 6; ++k) {
        int value;
        if (!in.integer(2, value)) break;
        s.time[k] = value;
    }
}

// "%2d%1s%2d%1s%2d%3d%1s%2d%1s%2d" from position 2.
void tavolexStamp(DecoderState& s, const RecordBuffer& record) {
    static constexpr int kWidth[10] = {2, -1, 2, -1, 2, 3, -1, 2, -1, 2};
    FieldScanner in = record.at(2);
    size_t k = 0;
    for (int width : kWidth) {
        if (width < 0) {
            char separator[2];
            if (!in.text(1, separator)) break;
        } else {
            int value;
            if (!in.integer(width, value)) break;
            s.time[k++] = value;
        }
    }
}

}  // namespace

namespace {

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

LampSet lampSetFrom(unsigned char pattern) {
    return kLampSets[static_cast<size_t>((static_cast<int>(pattern) - 64) & 0x0f)];
}

DecoderState startState(int loggerType) {
    DecoderState s;
    s.loggerType = loggerType;
    if (loggerType > 1) {
        s.conductivityBlock = 1;
        s.lamps = lampSetFrom('O');
    }
    writeTimeText(s);
    return s;
}

void decode(DecoderState& s, std::string_view record) {
    decode(s, record, s.loggerType == 2 ? Stamp::tavolex : Stamp::card);
}

void decode(DecoderState& s, std::string_view text, Stamp stamp) {
    const RecordBuffer record(text);
    const size_t n = static_cast<size_t>(s.lamps.count);
    const size_t d = static_cast<size_t>(s.blockOffset < 0 ? 0 : s.blockOffset);
    const size_t u = s.conductivityBlock ? 1 : 0;

    s.baseline = 0.0f;
    for (size_t q = 0; q < n; ++q) {
        const size_t j = static_cast<size_t>(s.lamps.index[q]);
        FieldScanner in = record.at(d + 22 * q);
        char tag[3];
        long hi1, lo1, hi2, lo2;
        const bool first = in.text(2, tag) && in.integer(3, hi1) && in.integer(6, lo1);
        const bool second = in.integer(5, hi2) && in.integer(6, lo2);
        if (first) {
            const float value = static_cast<float>(millivolts(hi1, lo1));
            if (value > 0.0f) s.readings[j] = value;
        }
        s.baseline = std::max(s.baseline, s.readings[j]);  // the reading only when greater
        if (second) {
            const float value =
                static_cast<float>(millivolts(hi2, lo2) - static_cast<double>(s.readings[j]));
            if (value > 0.0f) s.net[j] = value;
        }
    }

    long hi, lo;
    float battery = 0.0f;
    if (n == 0 ? reading(record, d + 1, 4, hi, lo) : reading(record, d + 22 * n, 5, hi, lo))
        battery = static_cast<float>(kBatteryFactor * millivolts(hi, lo) / kBatteryDivisor);
    s.readings[n] = battery > 0.0f ? battery : kSupplyFallback;

    float temperature = 0.0f;
    if (reading(record, d + 22 * n + 11, 5, hi, lo))
        temperature = static_cast<float>(kTemperatureFactor * static_cast<double>(kConverterStep) *
                                         static_cast<double>(count(hi, lo)));
    s.readings[n + 1] = temperature > 0.0f ? temperature : kSupplyFallback;

    if (u) {
        long hi0, r0, hi1, r1;
        // A reading that does not parse leaves the conductivity as it was.
        if (reading(record, d + 22 * n + 22, 5, hi0, r0) &&
            reading(record, d + 22 * n + 33, 5, hi1, r1)) {
            float c0 = static_cast<float>(r0);
            float c1 = static_cast<float>(r1);
            if (c1 > kConductivityLimit) c1 = kConductivitySubstitute;
            if (c0 == 0.0f) c0 = kConductivitySubstitute;
            s.conductivityReadings = {c0, c1};
            const float value =
                static_cast<float>(static_cast<double>(c1) / static_cast<double>(c0));
            if (value > 0.0f) s.conductivity = value;
        }
    }

    {
        FieldScanner in = record.at(22 * n + 23 + 22 * u);
        char flag[2];
        if (in.text(1, flag)) s.rFlagChar = flag[0];
    }

    if (stamp == Stamp::tavolex)
        tavolexStamp(s, record);
    else
        cardStamp(s, record, 22 * n + 41 + 22 * u);
    writeTimeText(s);
}

void parsecsv(DecoderState& s, std::string_view line) {
    char buffer[kRecordBuffer + 1];
    const size_t length = line.size() < kRecordBuffer ? line.size() : kRecordBuffer;
    std::memcpy(buffer, line.data(), length);
    buffer[length] = '\0';

    // "%[^,]": at least one character up to the first comma; 31 of them are kept.
    const char* field = buffer;
    const char* comma = field;
    while (*comma != '\0' && *comma != ',') ++comma;
    // An empty first field fails the whole scan: every value keeps what it had.
    if (comma != field) {
        const size_t kept = static_cast<size_t>(comma - field) < s.csvTimeField.size() - 1
                                ? static_cast<size_t>(comma - field)
                                : s.csvTimeField.size() - 1;
        s.csvTimeField.fill('\0');
        std::memcpy(s.csvTimeField.data(), field, kept);

        if (*comma == ',') {
            int dropped;
            float d1, d2;
            const size_t n = static_cast<size_t>(s.lamps.count);
            float values[7] = {s.net[0], s.net[1],      s.net[2],         s.baseline,
                               s.net[3], s.readings[n], s.readings[n + 1]};
            std::sscanf(comma + 1, "%d,%f,%f,%f,%f,%f,%f,%f,%f,%f", &dropped, &d1, &d2, &values[0],
                        &values[1], &values[2], &values[3], &values[4], &values[5], &values[6]);
            s.net[0] = values[0];
            s.net[1] = values[1];
            s.net[2] = values[2];
            s.baseline = values[3];
            s.net[3] = values[4];
            s.readings[n] = values[5];
            s.readings[n + 1] = values[6];
        }
    }

    // Day/month/two-digit year-hh:mm:ss from a field like "'2017-12-14 08:11:13". A short
    // field lacks characters: they become blanks, as do control characters, so the time text
    // is always 17 printable characters.
    static constexpr int kFrom[17] = {9,  10, -1, 6,  7,  -1, 3,  4, -1,
                                      12, 13, 14, 15, 16, 17, 18, 19};
    static constexpr char kFixed[17] = {0, 0, '/', 0, 0, '/', 0, 0, '-'};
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

int32_t secondsCount(const DecoderState& s) {
    const auto& t = s.time;
    const uint32_t days = static_cast<uint32_t>(t[2]) + 31u * static_cast<uint32_t>(t[1]) +
                          372u * static_cast<uint32_t>(t[0]);
    const uint32_t value = static_cast<uint32_t>(t[5]) + 60u * static_cast<uint32_t>(t[4]) +
                           3600u * static_cast<uint32_t>(t[3]) + 86400u * days;
    return static_cast<int32_t>(value);
}

}  // namespace flash
