// The scanner held against the C library's sscanf and fscanf: the same directives read by both
// on the same text, the conversions counted, their values and where each ended compared.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/scan.h"

namespace {

// One directive of a test format: a conversion "%N[l]d", "%Nf", "%Ns", "%Nc", "%N[set]",
// "%N[^set]", or a literal character.
struct Directive {
    char kind;  // 'd', 'D' (%ld), 'f', 's', 'c', '[', or 0 for a literal
    int width = 0;
    std::string set;
    bool negated = false;
    char literal = 0;
};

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
            const size_t close = format.find(']', first + 1);
            d.set = format.substr(first, close - first);
            i = close;
        }
        out.push_back(d);
    }
    return out;
}

struct Field {
    long l = -777;
    int i = -777;
    float f = -777.0f;
    char text[64] = {};
};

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
    ASSERT_LE(k, 11u);
    int consumed = -1;
    args[k] = &consumed;
    const int count =
        std::sscanf(input.c_str(), (format + "%n").c_str(), args[0], args[1], args[2], args[3],
                    args[4], args[5], args[6], args[7], args[8], args[9], args[10], args[11]);
    const int converted = count < 0 ? 0 : count;

    qv::Scanner in = qv::Scanner::ofString(input);
    k = 0;
    for (const Directive& d : directives) {
        if (d.kind == 0) {
            in.literal(d.literal);
            continue;
        }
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
        ASSERT_EQ(got, want) << "field " << k;
        ++k;
    }
    // sscanf reaches the closing "%n" only when every directive matched.
    if (consumed >= 0) {
        ASSERT_FALSE(in.failed());
        EXPECT_EQ(input.size() - in.rest().size(), static_cast<size_t>(consumed));
    }
}

}  // namespace
