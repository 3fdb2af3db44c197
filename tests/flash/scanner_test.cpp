/*
 * Runs flash::FieldScanner next to the C library's sscanf, which serves as the reference for how
 * fixed-width fields convert. Each table entry pairs an input with a format; compare() turns the
 * format into a list of conversions, puts the input through both readers and requires the same
 * fields to convert to the same values. The remaining tests cover what that comparison does not:
 * where a RecordBuffer's view ends, how many bytes it holds and what an empty view yields.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "flash_scanner.h"

namespace {

struct Case {
    const char* input;
    const char* format;  // conversions of one kind of FieldScanner call sequence
};

// Runs `format` (made of %Nld and %Ns conversions only) through sscanf and through the
// scanner, and compares which fields converted and their values.
void compare(const std::string& input, const std::string& format) {
    SCOPED_TRACE("input \"" + input + "\" format " + format);
    struct Conv {
        char kind;
        int width;
    };
    std::vector<Conv> convs;
    // Cuts each conversion into its width and final letter and skips the l of %3ld, so "%2s%3ld"
    // becomes {'s', 2} and {'d', 3}.
    for (size_t i = 0; i < format.size();) {
        ASSERT_EQ(format[i], '%');
        size_t j = i + 1;
        int width = 0;
        while (std::isdigit(static_cast<unsigned char>(format[j])))
            width = width * 10 + (format[j++] - '0');
        if (format[j] == 'l') ++j;
        convs.push_back({format[j], width});
        i = j + 1;
    }
    // The arrays below have six entries, so a longer format would overrun them. A failed ASSERT
    // leaves only this call of compare(); the caller's loop goes on with its next case.
    ASSERT_LE(convs.size(), 6u);
    long n[6] = {-777, -777, -777, -777, -777, -777};
    char s[6][16] = {};
    void* args[6];
    for (size_t k = 0; k < convs.size(); ++k)
        args[k] = convs[k].kind == 's' ? static_cast<void*>(s[k]) : static_cast<void*>(&n[k]);
    const int expected = std::sscanf(input.c_str(), format.c_str(), args[0], args[1], args[2],
                                     args[3], args[4], args[5]);
    // sscanf returns EOF, a negative value, when the input ends before the first conversion, as
    // with "" or "   ". That counts as no converted field.
    const int converted = expected < 0 ? 0 : expected;

    const flash::RecordBuffer buffer(input);
    flash::FieldScanner in = buffer.at(0);
    for (size_t k = 0; k < convs.size(); ++k) {
        // sscanf stops at its first failing field, so its count tells which ones succeeded. With
        // "12ab34" and "%5ld%6ld" the count is 1: field 0 must convert, and field 1 must fail in
        // the scanner too.
        const bool want = static_cast<int>(k) < converted;
        if (convs[k].kind == 's') {
            char out[16];
            const bool got = in.text(convs[k].width, out);
            ASSERT_EQ(got, want) << "field " << k;
            if (got) {
                EXPECT_STREQ(out, s[k]) << "field " << k;
            }
        } else {
            long value = -777;
            const bool got = in.integer(convs[k].width, value);
            ASSERT_EQ(got, want) << "field " << k;
            if (got) {
                EXPECT_EQ(value, n[k]) << "field " << k;
            }
        }
    }
}

TEST(flashScanner, AgreesWithSscanfOnTrickyInput) {
    const Case cases[] = {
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
        {"171214080000", "%2ld%2ld%2ld%2ld%2ld%2ld"},
        {"17121408 0 0", "%2ld%2ld%2ld%2ld%2ld%2ld"},
        {"1712-1", "%2ld%2ld%2ld%2ld"},
        {"17/12/14  8:11:13", "%2ld%1s%2ld%1s%2ld%3ld"},
        {"17/12/14 108:11", "%2ld%1s%2ld%1s%2ld%3ld"},
        {"17 12 14", "%2ld%1s%2ld"},
        {"     *", "%1s"},
        {"      ", "%1s"},
        {"x\xe9y", "%2s%1s"},
        {"00000000012", "%5ld%6ld"},
        {"-0", "%2ld"},
        {"++1", "%3ld"},
        // Long runs of digits and white space, and bytes above 127 next to digits.
        {"1234567890123", "%10ld%3ld"},
        {"          123456789x", "%9ld%1s"},
        {"-12345678 9", "%9ld%1ld"},
        {"123456789", "%8ld%1ld"},
        {"12\xff"
         "9",
         "%5ld%1s"},
        {"7\xfa"
         "99",
         "%5ld%1s"},
        {"\xfb"
         "12",
         "%5ld"},
        {"       \t  \n        4", "%3ld"},
    };
    for (const Case& c : cases) compare(c.input, c.format);
}

TEST(flashScanner, StopsAtNulAndAtTheEndOfItsView) {
    const char record[] = "  12\0 34";
    // The explicit length keeps the bytes after the embedded NUL: blanks at 0 and 1, "12" at 2 and
    // 3, NUL at 4, a blank at 5, "34" at 6 and 7.
    const flash::RecordBuffer buffer(std::string_view(record, sizeof record - 1));
    flash::FieldScanner in = buffer.at(0);
    long a = 0, b = 0;
    EXPECT_TRUE(in.integer(5, a));
    EXPECT_EQ(a, 12);
    EXPECT_FALSE(in.integer(6, b));
    // A scan that starts after the NUL reads on, as sscanf from that position would.
    EXPECT_TRUE(buffer.at(5).integer(6, b));
    EXPECT_EQ(b, 34);
    EXPECT_FALSE(buffer.at(4).integer(6, b));

    const std::string text = "12345678";
    // The view ends after "123" although more digits follow in memory, so a reader that relied on
    // a terminating NUL would get 12345 here.
    const flash::RecordBuffer cut(std::string_view(text).substr(0, 3));
    EXPECT_TRUE(cut.at(0).integer(5, a));
    EXPECT_EQ(a, 123);
    const flash::RecordBuffer whole(text);
    EXPECT_FALSE(whole.at(99).integer(2, a));
    EXPECT_FALSE(whole.at(8).integer(2, a));

    // Only the first 512 bytes are held, as in the record buffer.
    std::string longer(512, ' ');
    longer += "77";
    const flash::RecordBuffer dropped(longer);
    // The two sevens stand at offsets 512 and 513, so from 500 on only the 12 blanks up to offset
    // 511 are seen. The 9 put at 511 below is the last byte that still counts.
    EXPECT_FALSE(dropped.at(500).integer(5, a));
    longer[511] = '9';
    const flash::RecordBuffer kept(longer);
    EXPECT_TRUE(kept.at(500).integer(5, a));
    EXPECT_EQ(a, 9);
}

}  // namespace

// An empty view may carry no storage at all; under UBSan copying from it was undefined.
TEST(flashScanner, AnEmptyViewWithoutStorageScansNothing) {
    const flash::RecordBuffer empty{std::string_view{}};
    long value = 0;
    EXPECT_FALSE(empty.at(0).integer(3, value));
}
