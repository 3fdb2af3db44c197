/*
 * Holds the scanner against the C library's sscanf on fixed tables of input and format, then
 * checks a NUL inside the text and the skipping of lines directly. Each table row goes through
 * compare, which runs both sides, so the rows carry no expected values. A fatal failure inside
 * compare ends only that call, and the loop goes on with the next row.
 */
#include "common/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/common/scan_reference.h"

namespace {

// A width counts from the first character after leading white space and includes the sign. "
// O1999999999" gives "O1", 999 and 999999; "O1+" fails at "%1ld", as the sign uses up the width.
TEST(Scanner, AgreesWithSscanfOnLoggerRecordFields) {
    const std::pair<const char*, const char*> cases[] = {
        {"O1  1     0    1     0", "%2s%3ld%6ld%5ld%6ld"},
        {"O1  1 65536", "%2s%3ld%6ld%5ld%6ld"},
        {"  O1999999999", "%2s%3ld%6ld"},
        {"O -12-12345", "%2s%3ld%6ld"},
        {"O1 +1 +2", "%2s%3ld%6ld"},
        {"O1 - 5", "%2s%3ld%6ld"},
        {"O1+", "%2s%1ld"},
        {"O1-", "%2s%3ld"},
        {"O1 -", "%2s%3ld%6ld"},
        {"  16     0", "%5ld%6ld"},
        {"1234567890123", "%5ld%6ld"},
        {"   ", "%5ld%6ld"},
        {"", "%5ld%6ld"},
        {"12ab34", "%5ld%6ld"},
        {"ab", "%5ld%6ld"},
        {"\t\r\n 7\v\f8", "%5ld%6ld"},
        {"171214080000", "%2d%2d%2d%2d%2d%2d"},
        {"17121408 0 0", "%2d%2d%2d%2d%2d%2d"},
        {"1712-1", "%2d%2d%2d%2d"},
        {"17/12/14  8:11:13", "%2d%1s%2d%1s%2d%3d"},
        {"17/12/14 108:11", "%2d%1s%2d%1s%2d%3d"},
        {"17 12 14", "%2d%1s%2d"},
        {"     *", "%1s"},
        {"      ", "%1s"},
        {"x\xe9y", "%2s%1s"},
        {"00000000012", "%5ld%6ld"},
        {"-0", "%2ld"},
        {"++1", "%3ld"},
        {"1234567890123", "%10ld%3ld"},
        {"          123456789x", "%9ld%1s"},
        {"-12345678 9", "%9ld%1ld"},
        {"12\xff"
         "9",
         "%5ld%1s"},
        {"\xfb"
         "12",
         "%5ld"},
        {"       \t  \n        4", "%3ld"},
    };
    for (const auto& [input, format] : cases) compare(input, format);
}

// With a 64-bit long, glibc's %ld stops at the ends of its range, and %d cuts the long to int:
// 4294967297 gives 1, and 99999999999999999999 gives -1.
TEST(Scanner, AgreesWithSscanfOnIntegersBeyondTheirRange) {
    const std::pair<const char*, const char*> cases[] = {
        {"2147483648 4294967297 -2147483649", "%d %d %d"},
        {"9223372036854775807 9223372036854775808", "%ld %ld"},
        {"99999999999999999999 -9223372036854775808", "%ld %ld"},
        {"-9223372036854775809 -99999999999999999999", "%ld %ld"},
        {"99999999999999999999 -9223372036854775808", "%d %d"},
        {"0x10", "%d%s"},
        {"+-1", "%d"},
        {"-x", "%d"},
    };
    for (const auto& [input, format] : cases) compare(input, format);
}

// Floats are compared bit by bit, so -1e-46, too small for a float, must come out as -0 and not as
// 0.
TEST(Scanner, AgreesWithSscanfOnReals) {
    const char* numbers[] = {
        "1.25",
        "-0.5",
        "+.5",
        "5.",
        "00.1",
        "1e5",
        "1E-3",
        "1e",
        "1e+",
        "1e+x",
        "1ex",
        "-",
        "+",
        ".",
        "-.",
        "+.e1",
        "e5",
        "1..2",
        "1,5",
        "inf",
        "-INF",
        "infinity",
        "infx",
        "in",
        "inX",
        "nan",
        "NaN(12)",
        "nanx",
        "0x",
        "0x1p",
        "0x1.8p3",
        "0X1P-2",
        "0x.8",
        "1e400",
        "1e-50",
        "-1e-46",
        "3.4028235e38",
        "0.1",
        "16777217",
        "1.00000006",
        // digits that round differently through a double than straight to a float
        "1.00000005960464477550",
        "0.500000029802322398",
        "1234567890123456789012345678901234567890123456789012345678901234567890123456789",
        "0.000000000000000000000000000000000000000000000000000000000000000000000000000001",
    };
    for (const char* n : numbers) {
        // The %s shows where the number stopped: "1,5" gives 1 and then ",5".
        compare(n, "%f%s");
        compare(std::string(" \t") + n + " 7", "%f %d");
    }
    const std::pair<const char*, const char*> widths[] = {
        {"1.25", "%3f%f"}, {"-1.25", "%2f%f"},    {"1e+5", "%3f%s"},
        {"1e+5", "%2f%s"}, {"infinity", "%3f%s"}, {"infinity", "%5f%s"},
        {"-", "%1f"},      {"+5", "%1f%f"},       {"123456", "%4f%f"},
    };
    // A width can cut a number anywhere: "1.25" with "%3f%f" gives 1.2 and 5.
    for (const auto& [input, format] : widths) compare(input, format);
}

// The first row has eleven conversions, the most compare takes, since the twelfth argument is kept
// for its %n. A set needs at least one character, so ",1,2" fails at the first field.
TEST(Scanner, AgreesWithSscanfOnExportLinesAndSets) {
    const std::pair<const char*, const char*> cases[] = {
        {"'2017-12-14 08:11:13,1,2.5,3,10.25,20,30,4.5,50,12.8,7.25\r\n",
         "%[^,],%d,%f,%f,%f,%f,%f,%f,%f,%f,%f"},
        {",1,2", "%[^,],%d,%f"},
        {"abc", "%[^,],%d"},
        {"abc, 1, 2.5", "%[^,],%d,%f"},
        {"abc,x", "%[^,],%d"},
        {"abc ,1", "%[^,],%d"},
        {"aabbc", "%[ab]%s"},
        {"aabbc", "%3[ab]%s"},
        {"cab", "%[ab]"},
        {"  ab", "%3c%s"},
        {"ab", "%3c"},
        {"12  :  5", "%d : %d"},
        {"12:5", "%d : %d"},
        {"12;5", "%d:%d"},
    };
    for (const auto& [input, format] : cases) compare(input, format);
}

TEST(Scanner, AStreamTakesANulAsACharacterAndAStringEndsThere) {
    const std::string_view text("ab\0cd ef", 8);
    std::string_view word;
    qv::Scanner stream(text);
    ASSERT_TRUE(stream.word(word));
    EXPECT_EQ(word, std::string_view("ab\0cd", 5));
    qv::Scanner string = qv::Scanner::ofString(text);
    ASSERT_TRUE(string.word(word));
    EXPECT_EQ(word, "ab");
    EXPECT_FALSE(string.word(word));
    // A default view has a null data pointer, so ofString must cope with having no text at all.
    EXPECT_FALSE(qv::Scanner::ofString(std::string_view{}).word(word));
}

TEST(Scanner, SkipsLinesToTheNextLineFeed) {
    qv::Scanner in(std::string_view("one\r\ntwo\nthree"));
    EXPECT_TRUE(in.skipLine());
    EXPECT_EQ(in.rest(), "two\nthree");
    EXPECT_TRUE(in.skipLine());
    // The last line has no line feed: the call returns false but still takes the text, which
    // leaves the scanner at the end.
    EXPECT_FALSE(in.skipLine());
    EXPECT_TRUE(in.atEnd());
}

}  // namespace
