/*
 * Checks how a logger record turns into readings, net signals, supply values, conductivity, an R
 * flag and a time. Most tests fill a fixture record, render it as text, decode it into a
 * DecoderState and compare the fields. That state outlives a decode: a part that cannot be used
 * keeps its earlier value or takes a fallback, so several tests decode a good record first. The
 * lamp set and the conductivity setting have to be in the state beforehand, since they decide
 * where the blocks lie. Later tests cover export lines and the ordering of times.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "flash/core/flash_decoder.h"
#include "tests/fixtures/flash_fixtures.h"

namespace {

using flash::DecoderState;

// Lets a test compare a float at the precision of a printed column. Text beyond 63 characters
// would be cut by snprintf.
std::string printed(const char* format, float value) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<double>(value));
    return text;
}

// A card record with the given lamps, decoded into `state` as the card path does it.
void decodeCard(DecoderState& state, const fixtures::CardRecord& r) {
    // The named string keeps the bytes alive while decode reads them through a view.
    const std::string slot = fixtures::cardSlot(r);
    state.lamps = flash::lampSetFrom(static_cast<unsigned char>(slot[0]));
    state.conductivityBlock = r.conductivityBlock;
    // The flag counts as 0 or 1, so the view is 148 characters long, or 170 with the 22 of a
    // conductivity block; the rest of the slot is left out.
    flash::decode(state, std::string_view(slot).substr(0, 148 + 22 * r.conductivityBlock),
                  flash::Stamp::card);
}

TEST(flashLampSet, UsesTheLowFourBitsOfThePattern) {
    struct Case {
        char pattern;
        int count;
        std::array<int, 4> index;
    };
    // 'E' is 0x45, whose low bits 0101 light lamps 0 and 2. '_' (0x5F) equals 'O' (0x4F) and 'P'
    // (0x50) equals '@' because the upper four bits are ignored; digits and blanks go by the same
    // rule.
    const Case cases[] = {{'@', 0, {}},        {'A', 1, {0}},          {'E', 2, {0, 2}},
                          {'K', 3, {0, 1, 3}}, {'O', 4, {0, 1, 2, 3}}, {'_', 4, {0, 1, 2, 3}},
                          {'P', 0, {}},        {'1', 1, {0}},          {' ', 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const flash::LampSet set = flash::lampSetFrom(static_cast<unsigned char>(c.pattern));
        ASSERT_EQ(set.count, c.count);
        for (int q = 0; q < c.count; ++q) {
            EXPECT_EQ(set.index[q], c.index[q]);
            // index is addressed by order and on by lamp number: for 'E', index[1] is 2, so on[2]
            // is checked. Entries of index past count are not compared.
            EXPECT_TRUE(set.on[c.index[q]]);
        }
    }
}

// A reading is a pair of whole counts and 65536ths of a count. With 9.765625 mV to the count, {25,
// 39322} is about 25.6 counts, hence 250.00 mV.
TEST(flashDecode, ConvertsCountsToMillivoltsInSinglePrecision) {
    DecoderState s = flash::startState(0);
    fixtures::CardRecord r;
    r.pattern = 'A';
    r.lamps[0] = {{1, 0}, {2, 0}};  // 9.765625 mV, then 19.53125 mV
    r.battery = {16, 0};            // 156.25 mV
    r.temperature = {25, 39322};    // 250.00 mV
    decodeCard(s, r);
    // Exact comparison works here because 9.765625 is 625/64, which a float holds without
    // rounding, and so are its small multiples.
    EXPECT_EQ(s.readings[0], 9.765625f);
    EXPECT_EQ(s.net[0], 9.765625f);
    EXPECT_EQ(s.baseline, 9.765625f);
    // The expected value is worked out in double and narrowed once at the end, about 0.9475;
    // narrowing earlier could change the last bit.
    EXPECT_EQ(s.battery(), static_cast<float>(6.53 * 156.25 / 1076.8));
    EXPECT_EQ(printed("%10.2f", s.battery()), "      0.95");
    EXPECT_EQ(printed("%10.2f", s.temperature()), "     25.00");
    // The supply values follow the lamps in readings, battery at slot count and temperature at
    // count + 1, here 1 and 2.
    EXPECT_EQ(s.readings[1], s.battery());
    EXPECT_EQ(s.readings[2], s.temperature());
}

// Three decodes share one state, so each step's expected value depends on what the step before it
// left behind.
TEST(flashDecode, FallsBackWhenReadingsAreNotPositive) {
    DecoderState s = flash::startState(0);
    fixtures::CardRecord r;
    r.pattern = 'A';
    r.lamps[0] = {{1, 0}, {3, 0}};
    decodeCard(s, r);
    ASSERT_EQ(s.net[0], 19.53125f);

    // A first reading of count 0 keeps the slot; the net signal uses the older value.
    r.lamps[0] = {{0, 0}, {4, 0}};
    r.battery = {0, 0};
    r.temperature = {0, 0};
    decodeCard(s, r);
    EXPECT_EQ(s.readings[0], 9.765625f);
    // Four counts are 39.0625 mV; less the 9.765625 kept from the first record, that leaves
    // 29.296875.
    EXPECT_EQ(s.net[0], 29.296875f);
    EXPECT_EQ(printed("%10.2f", s.battery()), "      0.01");
    EXPECT_EQ(printed("%10.2f", s.temperature()), "      0.01");

    // A net signal that is not positive keeps the earlier one.
    r.lamps[0] = {{1, 0}, {0, 5}};
    decodeCard(s, r);
    // The second reading is 5/65536 of a count, so the difference from the first is negative and
    // the 29.296875 stays.
    EXPECT_EQ(s.net[0], 29.296875f);
}

TEST(flashDecode, PatternWithoutLampsReadsTheSupplyFromTheFirstCharacter) {
    DecoderState s = flash::startState(0);
    fixtures::CardRecord r;
    r.pattern = 'O';
    r.lamps = {fixtures::lampBlockOf(40, 100), fixtures::lampBlockOf(40, 200),
               fixtures::lampBlockOf(40, 300), fixtures::lampBlockOf(40, 400)};
    decodeCard(s, r);
    // A copy, because the next decode works on the same state.
    const auto before = s.net;

    r.pattern = '@';
    r.battery = {16, 0};
    r.temperature = {25, 39322};
    decodeCard(s, r);
    EXPECT_EQ(s.lamps.count, 0);
    // With no lamp lit there is no first reading to serve as baseline, so it becomes 0 instead of
    // keeping the 40 of the record before.
    EXPECT_EQ(s.baseline, 0.0f);
    EXPECT_EQ(s.net, before);
    EXPECT_EQ(printed("%.2f", s.readings[0]), "0.95");
    EXPECT_EQ(printed("%.2f", s.readings[1]), "25.00");
}

TEST(flashDecode, PatternEFeedsTracers1And3AndKeepsTheOthers) {
    DecoderState s = flash::startState(0);
    fixtures::CardRecord r;
    r.lamps = {fixtures::lampBlockOf(40, 100), fixtures::lampBlockOf(41, 200),
               fixtures::lampBlockOf(42, 300), fixtures::lampBlockOf(43, 400)};
    decodeCard(s, r);
    r.pattern = 'E';
    // Lamp blocks are packed in the order of the lit lamps: under 'E' the second block belongs to
    // lamp 2, so its 333 lands in net[2], not net[1].
    r.lamps[0] = fixtures::lampBlockOf(50, 111);
    r.lamps[1] = fixtures::lampBlockOf(60, 333);
    r.battery = {16, 0};
    r.temperature = {25, 39322};
    decodeCard(s, r);
    EXPECT_EQ(printed("%.2f", s.net[0]), "111.00");
    EXPECT_EQ(printed("%.2f", s.net[1]), "200.00");
    EXPECT_EQ(printed("%.2f", s.net[2]), "333.00");
    EXPECT_EQ(printed("%.2f", s.net[3]), "400.00");
    // The baseline is the first reading of the last lit lamp, here the 60 from the second block.
    EXPECT_EQ(printed("%.2f", s.baseline), "60.00");
    EXPECT_EQ(printed("%.2f", s.readings[2]), "0.95");  // battery in slot n = 2
    EXPECT_EQ(printed("%.2f", s.readings[3]), "25.00");
    EXPECT_EQ(printed("%.2f", s.readings[1]), "41.00");  // lamp 1's first reading survives
}

TEST(flashDecode, ConductivityRatioWithSubstitutes) {
    struct Case {
        long r0, r1;
        const char* text;
    };
    // The expected ratio is the second count over the first, 450/1000 in the last case. The other
    // two texts match 2/500 and 10/2: a 2 takes the place of the 40000 and of the zero divisor.
    const Case cases[] = {
        {500, 40000, "     0.004"}, {0, 10, "     5.000"}, {1000, 450, "     0.450"}};
    for (const Case& c : cases) {
        DecoderState s = flash::startState(0);
        fixtures::CardRecord r;
        r.conductivityBlock = true;
        r.conductivity0 = c.r0;
        r.conductivity1 = c.r1;
        decodeCard(s, r);
        EXPECT_EQ(printed("%10.3f", s.conductivity), c.text) << c.r0 << " " << c.r1;
    }
    // A quotient of 0 keeps the earlier conductivity.
    DecoderState s = flash::startState(0);
    fixtures::CardRecord r;
    r.conductivityBlock = true;
    decodeCard(s, r);
    r.conductivity1 = 0;
    decodeCard(s, r);
    // The 0.450 comes from the first decode, made with the fixture's default counts.
    EXPECT_EQ(printed("%.3f", s.conductivity), "0.450");
}

TEST(flashDecode, RFlagAndTimeStamp) {
    DecoderState s = flash::startState(0);
    fixtures::CardRecord r;
    r.r = '*';
    r.stamp = {17, 12, 14, 8, 11, 13};
    decodeCard(s, r);
    EXPECT_EQ(s.rFlag(), 1);
    EXPECT_EQ(s.timeString(), "17/12/14-08:11:13");

    // A blank R position: the next character that is not blank (the check character) decides.
    r.r = ' ';
    r.check = '2';
    decodeCard(s, r);
    EXPECT_EQ(s.rFlag(), 0);
}

TEST(flashDecode, FieldsThatDoNotParseKeepTimeAndUseFallbacks) {
    DecoderState s = flash::startState(0);
    fixtures::CardRecord r;
    r.pattern = 'A';
    r.lamps[0] = fixtures::lampBlockOf(40, 100);
    r.r = '*';
    r.stamp = {17, 12, 14, 8, 11, 13};
    decodeCard(s, r);
    // Junk lamp block, supply and time: the lamp keeps its values, supply falls back, the
    // time text repeats, and the R flag (only white space after its position) stays.
    std::string junk = "Ax  junk";
    // Padding to the full 148 characters makes the fields fail by their content and not by a short
    // record.
    junk.resize(148, ' ');
    // decode works from the lamp set in the state, so a test that calls it directly has to see to
    // it beforehand.
    s.lamps = flash::lampSetFrom('A');
    flash::decode(s, junk, flash::Stamp::card);
    EXPECT_EQ(printed("%.2f", s.net[0]), "100.00");
    EXPECT_EQ(printed("%.2f", s.readings[0]), "40.00");
    EXPECT_EQ(s.battery(), 0.01f);
    EXPECT_EQ(s.temperature(), 0.01f);
    EXPECT_EQ(s.timeString(), "17/12/14-08:11:13");
    EXPECT_EQ(s.rFlag(), 1);

    // A time stamp whose minute does not parse keeps minute and second.
    std::string record = fixtures::cardRecord(r);
    const size_t at = 22 + 41;  // one lamp, no conductivity block
    // The "xx" stands where the hour belongs. The date before it is taken, while hour, minute and
    // second all stay as they were, although both 59s could be read as numbers.
    record.replace(at, 12, "180102xx5959");
    flash::decode(s, record, flash::Stamp::card);
    EXPECT_EQ(s.timeString(), "18/01/02-08:11:13");
}

TEST(flashDecode, EmptyAndShortRecordsNeverReadPastTheirEnd) {
    DecoderState s = flash::startState(0);
    s.lamps = flash::lampSetFrom('O');
    s.conductivityBlock = 1;
    flash::decode(s, std::string_view(), flash::Stamp::card);
    flash::decode(s, "O", flash::Stamp::card);
    // From 400, four lamp blocks of 22 reach 488 and the supply block 510; the conductivity block
    // would run to 532, past the 512 characters given.
    s.blockOffset = 400;
    flash::decode(s, std::string(512, '9'), flash::Stamp::tavolex);
    EXPECT_EQ(s.battery(), 0.01f);
}

TEST(flashDecode, TavolexLineWithConductivityAndItsOwnTimeStamp) {
    // The start state for logger type 2 already has all four lamps and the conductivity block set,
    // so nothing is derived from the line's first character.
    DecoderState s = flash::startState(2);
    ASSERT_EQ(s.conductivityBlock, 1);
    ASSERT_EQ(s.lamps.count, 4);
    fixtures::TavolexLine l;
    l.lamps = {fixtures::lampBlockOf(40, 100), fixtures::lampBlockOf(40, 200),
               fixtures::lampBlockOf(40, 300), fixtures::lampBlockOf(40, 400)};
    l.stamp = {14, 12, 17, 8, 11, 13};
    l.conductivity0 = 500;
    l.conductivity1 = 40000;
    for (bool shortPrefix : {false, true}) {
        l.shortPrefix = shortPrefix;
        const std::string line = fixtures::tavolexLine(l);
        ASSERT_EQ(line.size(), 65u + 88u);
        // Both prefixes give a line of 153 characters, so the length cannot tell them apart;
        // blockOffset has to say where the blocks begin.
        s.blockOffset = shortPrefix ? 18 : 20;
        flash::decode(s, line + "\n", flash::Stamp::tavolex);
        EXPECT_EQ(s.timeString(), "14/12/17-08:11:13");
        EXPECT_EQ(printed("%.2f", s.net[3]), "400.00");
        EXPECT_EQ(printed("%.3f", s.conductivity), "0.004");
        EXPECT_EQ(s.rFlag(), 0);  // the R position lies inside the conductivity block
    }
}

// The live measurement line of each logger type, in both of its lengths, holds a logger record
// after its prefix: the one decoder reads it as it reads a card record or an export line.
TEST(flashMeasurementLine, IsDecodedAsTheLoggerRecordItHolds) {
    fixtures::CardRecord r;
    r.lamps = {fixtures::lampBlockOf(40, 100), fixtures::lampBlockOf(41, 200),
               fixtures::lampBlockOf(42, 300), fixtures::lampBlockOf(43, 400)};
    r.battery = {16, 0};          // 0.95 V
    r.temperature = {25, 39322};  // 25.00
    r.conductivity0 = 1000;
    r.conductivity1 = 450;
    r.r = '*';
    r.stamp = {26, 6, 1, 10, 20, 30};
    struct Case {
        int loggerType, prefix;
        bool conductivity;
        size_t length;
        bool stamped;
    };
    // A conductivity block adds 22 to each length. Type 1 has 112 = 1 + 110 + 1: a leading
    // character, the 148-character record without its last 38, and the R flag.
    const Case cases[] = {{0, 0, false, 148, true},  {0, 0, true, 170, true},
                          {1, 1, false, 112, false}, {1, 1, true, 134, false},
                          {2, 20, false, 131, true}, {2, 20, true, 153, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "logger type " << c.loggerType << ", " << c.length);
        r.conductivityBlock = c.conductivity;
        std::string record = fixtures::cardRecord(r);
        record.resize(148 + (c.conductivity ? 22u : 0u));  // without the card's CR LF
        std::string line;
        if (c.loggerType == 0) {
            line = record;
        } else if (c.loggerType == 1) {
            // Lamp blocks, supply and conductivity blocks after one character, then the R flag.
            line = "M" + record.substr(0, record.size() - 38) + "*";
        } else {
            // The conductivity counts stay at the fixture's defaults, which have to give the same
            // 0.450 as the 1000 and 450 set above.
            fixtures::TavolexLine t;
            t.lamps = r.lamps;
            t.battery = r.battery;
            t.temperature = r.temperature;
            t.stamp = r.stamp;
            line = fixtures::tavolexLine(t);
            // The fixture line includes a conductivity block, so it is cut out after prefix, lamp
            // blocks and supply block, at 130, taking 153 down to 131.
            if (!c.conductivity) line.erase(20 + 88 + 22, 22);
        }
        ASSERT_EQ(line.size(), c.length);
        DecoderState s = flash::startState(c.loggerType);
        // A recognisable time is set beforehand, so that a line without a stamp can be seen to
        // leave it alone.
        s.time = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(flash::decodeMeasurementLine(s, line, c.loggerType, c.prefix, c.conductivity),
                  c.stamped);
        EXPECT_EQ(printed("%.2f", s.net[0]), "100.00");
        EXPECT_EQ(printed("%.2f", s.net[3]), "400.00");
        EXPECT_EQ(printed("%.2f", s.baseline), "43.00");
        EXPECT_EQ(printed("%.2f", s.battery()), "0.95");
        EXPECT_EQ(printed("%.2f", s.temperature()), "25.00");
        EXPECT_EQ(printed("%.3f", s.conductivity), c.conductivity ? "0.450" : "0.000");
        if (c.loggerType != 2) {
            EXPECT_EQ(s.rFlag(), 1);  // the Tavolex R position is no flag
        }
        EXPECT_EQ(s.timeString(), c.stamped ? "26/06/01-10:20:30" : "01/02/03-04:05:06");
    }
}

TEST(flashMeasurementLine, TakesTheLaptopsTimeInTheCardsLayout) {
    DecoderState s = flash::startState(1);
    flash::setRecordTime(s, {26, 6, 1, 9, 5, 0});
    EXPECT_EQ(s.timeString(), "26/06/01-09:05:00");
    // Each month counts as 31 days and each year as 372, so the result orders times but is no true
    // number of elapsed seconds.
    EXPECT_EQ(flash::secondsCount(s), 0 + 60 * 5 + 3600 * 9 + 86400 * (1 + 31 * 6 + 372 * 26));
}

// After the time and three further fields come the first three net signals, the baseline, the
// fourth net signal, battery and temperature.
TEST(flashParseCsv, TakesTheExportsNumbersAndBuildsTheTimeText) {
    DecoderState s = flash::startState(3);
    flash::parsecsv(s, "'2017-12-14 08:11:13,7,1.5,2.5,10.25,20.5,30.75,5.5,40.125,12.5,18.25\r\n");
    // The date is picked out by position, after one leading character, and put together day first;
    // card records give year first.
    EXPECT_EQ(s.timeString(), "14/12/17-08:11:13");
    EXPECT_EQ(s.net[0], 10.25f);
    EXPECT_EQ(s.net[1], 20.5f);
    EXPECT_EQ(s.net[2], 30.75f);
    EXPECT_EQ(s.baseline, 5.5f);
    EXPECT_EQ(s.net[3], 40.125f);
    EXPECT_EQ(s.readings[4], 12.5f);
    EXPECT_EQ(s.readings[5], 18.25f);
    EXPECT_EQ(s.rFlag(), 0);
    EXPECT_EQ(s.conductivity, 0.0f);

    // Values that do not parse keep what they had; a short time field gives blanks.
    flash::parsecsv(s, "x2018-01-02,1,0,0,99.5,junk\n");
    EXPECT_EQ(s.net[0], 99.5f);
    // "junk" stands in the column of net[1], which therefore keeps its 20.5.
    EXPECT_EQ(s.net[1], 20.5f);
    EXPECT_EQ(s.timeString(), "02/01/18-        ");
    // A line without a comma: the whole line is the time field, nothing else parses.
    flash::parsecsv(s, "\n");
    EXPECT_EQ(s.timeString(), "  /  /  -        ");
    EXPECT_EQ(s.net[0], 99.5f);
    // An empty first field fails the whole line.
    flash::parsecsv(s, ",1,2,3,4,5,6,7,8,9,10\n");
    // Had the line been taken, net[0] would now be 4.
    EXPECT_EQ(s.net[0], 99.5f);
    EXPECT_EQ(s.timeString(), "  /  /  -        ");
}

// January 31 counts as day 31 + 31 = 62 and February 1 as 1 + 62 = 63, so the month end stays in
// order.
TEST(flashSecondsCount, OrdersMonthEndsAndWrapsLikeThirtyTwoBits) {
    DecoderState a, b;
    a.time = {17, 1, 31, 23, 59, 59};
    b.time = {17, 2, 1, 0, 0, 0};
    EXPECT_GT(flash::secondsCount(b), flash::secondsCount(a));
    a.time = {17, 12, 14, 8, 0, 0};
    b.time = {17, 12, 14, 7, 59, 59};
    EXPECT_LT(flash::secondsCount(b), flash::secondsCount(a));
    a.time = {99, 12, 31, 23, 59, 59};
    const int64_t exact = 59 + 60 * 59 + 3600 * 23 + 86400LL * (31 + 31 * 12 + 372 * 99);
    // The exact sum is 3216844799, too large for 32 signed bits; it wraps to -1078122497.
    EXPECT_EQ(flash::secondsCount(a), static_cast<int32_t>(static_cast<uint32_t>(exact)));
}

}  // namespace
