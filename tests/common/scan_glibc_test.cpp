// The scanner against glibc's sscanf and fscanf where the C libraries differ: random texts,
// hexadecimal numbers without digits, and where a failed conversion leaves the stream. The
// scanner keeps glibc's rules on every system, so these cases are held against glibc alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "common/scan.h"
#include "tests/common/scan_reference.h"

namespace {

// Random texts of the characters that matter to a number, through random conversions.
TEST(Scanner, AgreesWithSscanfOnRandomTextsAndFormats) {
    const std::string alphabet = "0123456789+-.eExXpPinfatyINF ,\t";
    const char* conversions[] = {"%d",  "%ld", "%f",  "%s",    "%3d", "%2ld", "%4f", "%2f",
                                 "%1f", "%6f", "%2s", "%[^,]", "%2c", ",",    " "};
    std::mt19937 random(2026);
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        for (int n = random() % 12; n > 0; --n) input += alphabet[random() % alphabet.size()];
        std::string format;
        int count = 0;
        for (int n = 1 + random() % 4; n > 0; --n) {
            const char* c = conversions[random() % std::size(conversions)];
            format += c;
            count += c[0] == '%';
        }
        if (count > 0) compare(input, format);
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
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        std::fputs(input, stream);
        std::rewind(stream);
        float f;
        int i;
        const int count =
            kind == 'd' ? std::fscanf(stream, "%d", &i) : std::fscanf(stream, "%f", &f);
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

}  // namespace
