// The shared scanner against the C library: a short format made from the input's first bytes
// is read from the rest once by qv::Scanner and once by fscanf on a stream of the same bytes,
// one call per conversion. Each call must succeed or fail alike, yield the same value and leave
// the text at the same place, a failed call included.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common/scan.h"
#include "fuzz/fuzz_support.h"

namespace {

enum class Op { integer, longInteger, real, word, chars, set, negatedSet, literal, count };

struct Step {
    Op op;
    int width;       // 0: none
    char character;  // the literal
    std::string members;
};

// Set members without ']', '^' and '-', which the format would read as syntax.
constexpr char kAlphabet[] = " \r,;.a1e";

std::vector<Step> program(std::string_view& in) {
    std::vector<Step> steps;
    if (in.empty()) return steps;
    const size_t count = static_cast<unsigned char>(in[0]) % 8 + 1;
    in.remove_prefix(1);
    while (steps.size() < count && in.size() >= 2) {
        const auto a = static_cast<unsigned char>(in[0]);
        const auto b = static_cast<unsigned char>(in[1]);
        in.remove_prefix(2);
        Step s{static_cast<Op>(a % static_cast<unsigned>(Op::count)), (a >> 3) % 12, 'x', {}};
        if (b != '%' && b != '\0') s.character = static_cast<char>(b);
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1u << bit)) s.members += kAlphabet[bit];
        if (s.members.empty()) s.members = "a";
        steps.push_back(s);
    }
    return steps;
}

std::string widthOf(const Step& s) { return s.width > 0 ? std::to_string(s.width) : ""; }

template <typename T>
bool same(T a, T b) {
    return a == b;
}
bool same(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A numeric conversion by both; the scanner's result, fscanf's count in `got`.
template <typename T>
bool number(const Step& s, qv::Scanner& scanner, std::FILE* stream, const char* conversion, T& ours,
            int& got) {
    bool read = false;
    if constexpr (std::is_same_v<T, float>)
        read = scanner.real(ours, s.width);
    else
        read = scanner.integer(ours, s.width);
    T theirs{};
    got = std::fscanf(stream, ("%" + widthOf(s) + conversion).c_str(), &theirs);
    fuzz::expect(!read || got != 1 || same(ours, theirs), "a number read as another value");
    return read;
}

// One step by both; aborts where they differ.
void compare(const Step& s, qv::Scanner& scanner, std::FILE* stream, std::string_view text) {
    scanner.clearFailure();
    int got = 0;
    bool ours = false;
    switch (s.op) {
        case Op::integer: {
            int a = 0;
            ours = number(s, scanner, stream, "d", a, got);
            break;
        }
        case Op::longInteger: {
            long a = 0;
            ours = number(s, scanner, stream, "ld", a, got);
            break;
        }
        case Op::real: {
            float a = 0;
            ours = number(s, scanner, stream, "f", a, got);
            break;
        }
        case Op::word:
        case Op::chars:
        case Op::set:
        case Op::negatedSet: {
            std::string_view a;
            std::vector<char> b(text.size() + 16, '\0');  // room for any width
            std::string format = "%" + widthOf(s);
            if (s.op == Op::word) {
                ours = scanner.word(a, s.width);
                format += "s";
            } else if (s.op == Op::chars) {
                ours = scanner.chars(a, s.width);
                format = "%" + std::to_string(s.width > 0 ? s.width : 1) + "c";
            } else {
                const bool negated = s.op == Op::negatedSet;
                ours = scanner.set(a, s.members, negated, s.width);
                format += std::string("[") + (negated ? "^" : "") + s.members + "]";
            }
            got = std::fscanf(stream, format.c_str(), b.data());
            // Compared over the scanner's length (a field may hold a NUL); where each
            // stopped is compared below.
            fuzz::expect(!ours || got != 1 || std::string_view(b.data(), a.size()) == a,
                         "a string conversion read other characters");
            break;
        }
        case Op::literal: {
            ours = scanner.literal(s.character);
            const long before = std::ftell(stream);
            const char format[] = {s.character, '%', 'n', '\0'};
            int n = 0;
            std::fscanf(stream, format, &n);
            // A directive counts no conversion: it matched when it was white space or the
            // stream moved past the character.
            got = qv::Scanner::isSpace(s.character) || std::ftell(stream) > before ? 1 : 0;
            break;
        }
        case Op::count:
            break;
    }
    fuzz::expect(ours == (got == 1), "the scanner and fscanf disagree on success");
    const long taken = static_cast<long>(text.size() - scanner.rest().size());
    fuzz::expect(taken == std::ftell(stream), "the scanner and fscanf stop at different places");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in = fuzz::bytesOf(data, size);
    const std::vector<Step> steps = program(in);
    if (steps.empty() || in.empty()) return 0;
    std::string text(in);  // fmemopen wants a writable buffer
    std::FILE* stream = fmemopen(text.data(), text.size(), "r");
    if (stream == nullptr) return 0;
    qv::Scanner scanner(in);
    for (const Step& s : steps) compare(s, scanner, stream, in);
    std::fclose(stream);
    return 0;
}
