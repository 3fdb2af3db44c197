/*
 * Checks how a lamp block of text is split into four numbers and how such numbers become counts
 * and millivolts. A scan that stops early still has to report how many numbers it got, since that
 * count decides which of the two readings may be used.
 */
#include "common/lamp_block.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the calibrator and the flash tool take from a block depends on how far the scan got:
// the fields after the first that fails keep 0.
TEST(LampBlock, ReadsAsOneSscanfCall) {
    struct Case {
        const char* name;
        std::string text;
        long hi1, lo1, hi2, lo2;
        int numbers;
    };
    // The fields take at most 3, 6, 5 and 6 characters: the unbroken digits split into 123,
    // 456789, 01234 and 567890, leaving a 1. The literal with the NUL is split because \0 followed
    // by 00 would be read as one octal escape.
    const Case cases[] = {
        {"a whole block", "L1  1  2000    2  3000", 1, 2000, 2, 3000, 4},
        {"fields by width, not by blanks", "L1123456789012345678901", 123, 456789, 1234, 567890, 4},
        {"a sign counts towards the width", "L1 -1-12345-1234-12345", -1, -12345, -1234, -12345, 4},
        {"the second reading cut short", "L1  1  2000    2", 1, 2000, 2, 0, 3},
        {"a field that is no number ends the scan", "L1  1  abc     2  3000", 1, 0, 0, 0, 1},
        {"a sign without a digit", "L1  -     1", 0, 0, 0, 0, 0},
        {"only the tag", "L1    ", 0, 0, 0, 0, 0},
        {"nothing", "", 0, 0, 0, 0, 0},
        {"a NUL ends the text",
         std::string("L1  1  20\0"
                     "00    2  3000",
                     22),
         1, 20, 0, 0, 2},
    };
    for (const Case& c : cases) {
        const qv::LampBlock b = qv::readLampBlock(qv::Scanner::ofString(c.text));
        EXPECT_EQ(b.hi1, c.hi1) << c.name;
        EXPECT_EQ(b.lo1, c.lo1) << c.name;
        EXPECT_EQ(b.hi2, c.hi2) << c.name;
        EXPECT_EQ(b.lo2, c.lo2) << c.name;
        EXPECT_EQ(b.numbers, c.numbers) << c.name;
        // A reading needs both its numbers: three numbers give the first reading but not the
        // second.
        EXPECT_EQ(b.firstReading(), c.numbers >= 2) << c.name;
        EXPECT_EQ(b.secondReading(), c.numbers == 4) << c.name;
    }
}

TEST(LampBlock, CountsWrapIn32BitsAndStepIsExact) {
    EXPECT_EQ(qv::countOf(1, 0), 65536);
    // The product is 6553534464; taking off 2 * 4294967296 leaves -2036400128.
    EXPECT_EQ(qv::countOf(99999, 0), -2036400128);  // 99999 * 65536 wraps
    EXPECT_EQ(qv::countOf(-1, 65535), -1);
    EXPECT_EQ(qv::millivolts(1, 0), 9.765625);
    // Exact comparison holds because the step is 625 / 2^22; 65536 counts make 625 / 64 =
    // 9.765625.
    EXPECT_EQ(static_cast<double>(qv::kMillivoltsPerCount) * 4194304.0, 625.0);
}

}  // namespace
