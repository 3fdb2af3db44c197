// Decoding of one stored measurement (a card record, a Tavolex export line, a line of a
// comma-separated export) into the values of one data-file line.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/lamp_block.h"

namespace flash {

inline constexpr int kRecordBuffer = 512;  // the record buffer: one slot, or one text line
inline constexpr unsigned char kFirstPattern = '@';  // lamp patterns: "@" to "_"
inline constexpr unsigned char kLastPattern = '_';

inline constexpr float kSupplyFallback = 0.01f;
inline constexpr double kBatteryFactor = 6.53;
inline constexpr double kBatteryDivisor = 1076.8;
inline constexpr double kTemperatureFactor = 0.1;
inline constexpr float kConductivityLimit = 32767.0f;
inline constexpr float kConductivitySubstitute = 2.0f;

// The lamps on in a record, from its lamp pattern character.
struct LampSet {
    std::array<bool, 4> on{};
    int count = 0;
    std::array<int, 4> index{};  // the lamps on, in rising order
};

// Bits 0 to 3 of (pattern - 64), the same as bits 0 to 3 of the pattern's code: "@" is no
// lamp, "O" and "_" are all four.
LampSet lampSetFrom(unsigned char pattern);

// How the time stamp of a logger record is laid out.
enum class Stamp { card, tavolex };

// Everything the decoder keeps for the whole run. Nothing here is reset between records or
// between extractions: a value that a record does not set keeps what an earlier one gave it.
struct DecoderState {
    LampSet lamps;
    int blockOffset = 0;        // first lamp block: 0 on a card, 20 or 18 in a Tavolex line
    int conductivityBlock = 0;  // 1 when records hold a conductivity block

    // Slots 0-3: first reading of lamps 0-3 (mV); after each record slot n holds the battery
    // voltage and slot n+1 the temperature, n being the lamp count.
    std::array<float, 6> readings{};
    std::array<float, 4> net{};  // "Tracer 1", "Tracer 2", "Tracer 3", "Turbidity"
    float baseline = 0.0f;
    float conductivity = 0.0f;
    char rFlagChar = '\0';                // first non-blank character found at the R position
    std::array<int, 6> time{};            // year, month, day, hour, minute, second (card order)
    std::array<char, 24> timeText{};      // NUL-terminated, 17 characters for values 0..99
    std::array<char, 32> csvTimeField{};  // first field of the last comma-separated line

    int rFlag() const { return rFlagChar == '*' ? 1 : 0; }
    float battery() const { return readings[static_cast<size_t>(lamps.count)]; }
    float temperature() const { return readings[static_cast<size_t>(lamps.count) + 1]; }
    std::string_view timeString() const { return std::string_view(timeText.data()); }
};

// Start values for the run: with logger types 2 and 3 (the text exports) the records hold a
// conductivity block and four lamps from the start.
DecoderState startState(int loggerType);

// Decodes a logger record. `record` is what was read into the record buffer (at most 512
// bytes); fields past its end, or past a NUL byte, do not parse. The time stamp is the card's
// or the Tavolex export's.
void decode(DecoderState& state, std::string_view record, Stamp stamp);

// Decodes the instrument's live measurement line (its answer to the request "O") as the logger
// record it holds: four lamp blocks after `prefixLength` characters (the prefix of its logger
// type), then the battery and temperature readings, the conductivity block when
// `conductivityBlock` (the longer of the line's two lengths), the R flag, and the time stamp
// where the line reaches it: the card's for logger types 0 and 1, the Tavolex export's in the
// prefix for type 2. True when the line held the whole time stamp: `time` and the time text are
// then the instrument's own; else they keep what they had.
bool decodeMeasurementLine(DecoderState& state, std::string_view line, int loggerType,
                           int prefixLength, bool conductivityBlock);

// Puts a time (two-digit year, month, day, hour, minute, second) in place of the record's own
// and writes the time text from it.
void setRecordTime(DecoderState& state, const std::array<int, 6>& time);

// Decodes a line of a comma-separated export.
void parsecsv(DecoderState& state, std::string_view line);

// Ordering key of a card time stamp: every month 31 days, every year 372, in 32-bit signed
// arithmetic (wrapping as the logger's own arithmetic does).
int32_t secondsCount(const DecoderState& state);

}  // namespace flash
