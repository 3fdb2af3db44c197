/*
 * Checks the scanner against the C library's own scanf, run on the same text, so that the scanf
 * tables need no expected values written down. A test format is split into directives; sscanf
 * takes the whole format at once, while the scanner is driven one directive at a time, and the two
 * are compared field by field and by where they stop. Tables of chosen inputs and a seeded random
 * run go through that one comparison. The last tests look directly at the position after a failed
 * conversion, at NUL characters and at line skipping.
 */
#include "scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// One directive of a test format: a conversion "%N[l]d", "%Nf", "%Ns", "%Nc", "%N[set]",
// "%N[^set]", or a literal character.
struct Directive {
    char kind;  // 'd', 'D' (%ld), 'f', 's', 'c', '[', or 0 for a literal
    // Zero means the format gave no width. It is passed on as it is, so the scanner has to take 0
    // as "no limit" for numbers, words and sets.
    int width = 0;
    std::string set;
    bool negated = false;
    char literal = 0;
};

// Walks the format with one index, which each branch leaves on the last character of its directive
// so that the loop's own step moves past it. For "%3ld" the digits give width 3, the l is stepped
// over and the kind becomes 'D'. A set must have its closing bracket.
std::vector<Directive> parse(const std::string& format) {
    std::vector<Directive> out;
    for (size_t i = 0; i < format.size(); ++i) {
        Directive d{};
        if (format[i] != '%') {
            d.literal = format[i];
            out.push_back(d);
            continue;
        }
        ++i;
        while (std::isdigit(static_cast<unsigned char>(format[i])))
            d.width = d.width * 10 + (format[i++] - '0');
        const bool isLong = format[i] == 'l';
        if (isLong) ++i;
        d.kind = format[i] == 'd' && isLong ? 'D' : format[i];
        if (d.kind == '[') {
            d.negated = format[i + 1] == '^';
            const size_t first = i + 1 + (d.negated ? 1 : 0);
            // The search starts one past the first member, so a ']' in first place belongs to the
            // set, as in scanf: "%[]a]" gives the set "]a".
            const size_t close = format.find(']', first + 1);
            d.set = format.substr(first, close - first);
            i = close;
        }
        out.push_back(d);
    }
    return out;
}

// Receives what sscanf stores for one conversion, with a member for each type because the pointer
// must match the conversion. A conversion without a width is bounded only by the input, so a word
// or set in a test text must stay below 64 characters to leave room for the closing NUL.
struct Field {
    long l = -777;
    int i = -777;
    float f = -777.0f;
    char text[64] = {};
};

// Compares bits, so that -0 and 0 count as different: "-1e-46" is too small for a float and must
// keep its sign as -0. Any two NaNs count as equal, since their bits may differ.
bool sameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs `format` through sscanf and through the scanner on the same input, and compares how
// many conversions succeeded, their values, and where the scan ended.
void compare(const std::string& input, const std::string& format) {
    SCOPED_TRACE("input \"" + input + "\" format \"" + format + "\"");
    const std::vector<Directive> directives = parse(format);
    Field expected[12];
    void* args[12] = {};
    size_t k = 0;
    for (const Directive& d : directives) {
        if (d.kind == 0) continue;
        Field& e = expected[k];
        args[k++] = d.kind == 'D'   ? static_cast<void*>(&e.l)
                    : d.kind == 'd' ? static_cast<void*>(&e.i)
                    : d.kind == 'f' ? static_cast<void*>(&e.f)
                                    : static_cast<void*>(e.text);
    }
    // One of the twelve slots is kept for the "%n" pointer. The longest format here, the export
    // line with a set, an integer and nine reals, uses all eleven others.
    ASSERT_LE(k, 11u);
    // Stays -1 unless sscanf gets as far as "%n". The returned count cannot tell this, because
    // "%n" is not counted and neither is a literal that fails after the last conversion.
    int consumed = -1;
    args[k] = &consumed;
    // All twelve pointers are passed whatever the format needs; sscanf ignores arguments beyond
    // its directives, so the null ones are not touched.
    const int count =
        std::sscanf(input.c_str(), (format + "%n").c_str(), args[0], args[1], args[2], args[3],
                    args[4], args[5], args[6], args[7], args[8], args[9], args[10], args[11]);
    // sscanf returns EOF, a negative number, when the text ends before the first conversion. For
    // the comparison that is the same as no field converted.
    const int converted = count < 0 ? 0 : count;

    qv::Scanner in = qv::Scanner::ofString(input);
    k = 0;
    for (const Directive& d : directives) {
        if (d.kind == 0) {
            // A mismatch is not checked here but shows at the next conversion, which must then
            // fail: "12;5" with "%d:%d" gives 12 and no second number.
            in.literal(d.literal);
            continue;
        }
        // sscanf stops at its first failure, so exactly the first `converted` fields hold values
        // and the scanner must refuse every later one.
        const bool want = static_cast<int>(k) < converted;
        const Field& e = expected[k];
        std::string_view text;
        bool got = false;
        switch (d.kind) {
            case 'D': {
                long v;
                got = in.integer(v, d.width);
                if (got && want) {
                    EXPECT_EQ(v, e.l) << "field " << k;
                }
                break;
            }
            case 'd': {
                int v;
                got = in.integer(v, d.width);
                if (got && want) {
                    EXPECT_EQ(v, e.i) << "field " << k;
                }
                break;
            }
            case 'f': {
                float v;
                got = in.real(v, d.width);
                if (got && want) {
                    EXPECT_TRUE(sameFloat(v, e.f)) << "field " << k << ": " << v;
                }
                break;
            }
            case 's':
                got = in.word(text, d.width);
                if (got && want) {
                    EXPECT_EQ(text, e.text) << "field " << k;
                }
                break;
            case 'c':
                got = in.chars(text, d.width);
                if (got && want) {
                    // "%Nc" stores no closing NUL, so the length comes from the scanner's own
                    // result instead of the end of a C string.
                    EXPECT_EQ(text, std::string_view(e.text, text.size()));
                }
                break;
            case '[':
                got = in.set(text, d.set, d.negated, d.width);
                if (got && want) {
                    EXPECT_EQ(text, e.text) << "field " << k;
                }
                break;
        }
        // Also proves that a failure lasts. In "O1 - 5" with "%2s%3ld%6ld" the second field fails
        // on the lone sign; the third could read the 5 that follows, but must fail too.
        ASSERT_EQ(got, want) << "field " << k;
        ++k;
    }
    // sscanf reaches the closing "%n" only when every directive matched.
    if (consumed >= 0) {
        ASSERT_FALSE(in.failed());
        // What the scanner has used up is the input less its rest, which must equal the number of
        // characters "%n" reports.
        EXPECT_EQ(input.size() - in.rest().size(), static_cast<size_t>(consumed));
    }
}

TEST(Scanner, AgreesWithSscanfOnLoggerRecordFields) {
    // Fixed-width fields without separators: "1234567890123" with "%5ld%6ld" gives 12345 and
    // 678901. Blanks skipped before a field do not count towards its width, but a sign does. Bytes
    // above 127 must be neither blanks nor the end of the text, even where a signed char makes
    // 0xff equal to -1. Those literals are split so that the digits after them do not join the hex
    // escape.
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

TEST(Scanner, AgreesWithSscanfOnIntegersBeyondTheirRange) {
    // C leaves the result undefined when a number does not fit, so the expected values are
    // whatever the platform's sscanf gives at run time. "0x10" is here because "%d" reads only
    // decimal: it takes the 0 and leaves "x10" to "%s".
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

TEST(Scanner, AgreesWithSscanfOnReals) {
    // Many of these break off inside a number, at a sign, an exponent, a hex prefix or a
    // half-written "infinity", where it matters both whether the conversion succeeds and how much
    // text it uses up.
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
        // The "%s" picks up whatever the number left over: "1..2" gives 1 and then ".2". The
        // second form adds leading blanks and a following integer.
        compare(n, "%f%s");
        compare(std::string(" \t") + n + " 7", "%f %d");
    }
    // A width can cut a number in two: "-1.25" with "%2f%f" gives -1 and then 0.25. With "+5" and
    // "%1f%f" only the sign fits, so the first conversion fails and the second must not go on to
    // read the 5.
    const std::pair<const char*, const char*> widths[] = {
        {"1.25", "%3f%f"}, {"-1.25", "%2f%f"},    {"1e+5", "%3f%s"},
        {"1e+5", "%2f%s"}, {"infinity", "%3f%s"}, {"infinity", "%5f%s"},
        {"-", "%1f"},      {"+5", "%1f%f"},       {"123456", "%4f%f"},
    };
    for (const auto& [input, format] : widths) compare(input, format);
}

TEST(Scanner, AgreesWithSscanfOnExportLinesAndSets) {
    // Sets and "%Nc" do not skip blanks, so "  ab" with "%3c%s" gives "  a" and "b", and a set
    // must match at least one character, so ",1,2" fails at once. A blank in the format matches
    // any run of blanks, even none: "12  :  5" and "12:5" both fit "%d : %d".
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

// Random texts of the characters that matter to a number, through random conversions.
TEST(Scanner, AgreesWithSscanfOnRandomTextsAndFormats) {
    const std::string alphabet = "0123456789+-.eExXpPinfatyINF ,\t";
    const char* conversions[] = {"%d",  "%ld", "%f",  "%s",    "%3d", "%2ld", "%4f", "%2f",
                                 "%1f", "%6f", "%2s", "%[^,]", "%2c", ",",    " "};
    // The fixed seed repeats the same 20000 rounds on each run, so a failure can be reproduced.
    std::mt19937 random(2026);
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        // At most 11 characters, well within a field's text buffer.
        for (int n = random() % 12; n > 0; --n) input += alphabet[random() % alphabet.size()];
        std::string format;
        int count = 0;
        for (int n = 1 + random() % 4; n > 0; --n) {
            const char* c = conversions[random() % std::size(conversions)];
            format += c;
            count += c[0] == '%';
        }
        // The lone "," and " " entries are literals; a format made only of those has no field to
        // compare and is passed over.
        if (count > 0) compare(input, format);
        // An ASSERT in compare() returns only from compare(), so the loop has to stop itself.
        if (HasFatalFailure()) return;
    }
}

// Where each failed fscanf leaves a stream: the readers of the calibration file go on from there.
TEST(Scanner, AFailedConversionLeavesTheTextWhereFscanfLeavesTheStream) {
    const std::pair<const char*, char> cases[] = {
        {"-x", 'd'}, {"+-1", 'd'}, {"x1", 'd'},   {"-.", 'f'}, {"+.e1", 'f'}, {"inX", 'f'},
        {"in", 'f'}, {"0x", 'f'},  {"nax1", 'f'}, {"e5", 'f'}, {"1e+x", 'f'}, {"  -  3", 'd'},
    };
    for (const auto& [input, kind] : cases) {
        SCOPED_TRACE(input);
        // Opened for reading only, so the text behind the const_cast is not written to.
        std::FILE* stream = ::fmemopen(const_cast<char*>(input), std::strlen(input), "r");
        ASSERT_NE(stream, nullptr);
        float f;
        int i;
        const int count =
            kind == 'd' ? std::fscanf(stream, "%d", &i) : std::fscanf(stream, "%f", &f);
        // The position has to be taken before the stream is closed. For "-x" it is 1: the sign is
        // used up, while the x that ended the attempt is put back.
        const long at = std::ftell(stream);
        std::fclose(stream);

        qv::Scanner in{std::string_view(input)};
        const bool got = kind == 'd' ? in.integer(i) : in.real(f);
        EXPECT_EQ(got, count == 1);
        EXPECT_EQ(std::strlen(input) - in.rest().size(), static_cast<size_t>(at));
        // The next call goes on from there.
        in.clearFailure();
        EXPECT_FALSE(in.failed());
    }
}

TEST(Scanner, AStreamTakesANulAsACharacterAndAStringEndsThere) {
    // The length is given because a view made from the literal alone would end at the NUL.
    const std::string_view text("ab\0cd ef", 8);
    std::string_view word;
    qv::Scanner stream(text);
    ASSERT_TRUE(stream.word(word));
    EXPECT_EQ(word, std::string_view("ab\0cd", 5));
    qv::Scanner string = qv::Scanner::ofString(text);
    ASSERT_TRUE(string.word(word));
    EXPECT_EQ(word, "ab");
    // The " ef" behind the NUL is out of reach for a scanner made with ofString.
    EXPECT_FALSE(string.word(word));
    // A default view has a null data pointer, which ofString has to accept as empty text.
    EXPECT_FALSE(qv::Scanner::ofString(std::string_view{}).word(word));
}

TEST(Scanner, SkipsLinesToTheNextLineFeed) {
    qv::Scanner in(std::string_view("one\r\ntwo\nthree"));
    EXPECT_TRUE(in.skipLine());
    EXPECT_EQ(in.rest(), "two\nthree");
    EXPECT_TRUE(in.skipLine());
    // The last line has no line feed, so the call returns false although it moves to the end.
    EXPECT_FALSE(in.skipLine());
    EXPECT_TRUE(in.atEnd());
}

}  // namespace
