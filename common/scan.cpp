#include "common/scan.h"

#include <cstring>
#include <string>

#include "common/system.h"

namespace qv {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

}  // namespace

bool Scanner::real(float& out, int width) {
    if (failed_ || !skipSpace()) return fail();
    const char* const start = p_;
    const char* const end = limit(start, width);
    const char* p = start;
    if (*p == '-' || *p == '+') ++p;
    if (p == end) {
        p_ = p;
        return fail();
    }

    // "nan", "inf" or "infinity": a character that breaks the word is taken in, as the C
    // library takes it, and the conversion fails.
    auto spell = [&](const char* word) {
        for (; *word != '\0'; ++word, ++p) {
            if (p == end) return false;
            if (lower(*p) != *word) {
                ++p;
                return false;
            }
        }
        return true;
    };
    bool number = true;
    if (lower(*p) == 'n') {
        number = false;
        if (!spell("nan")) {
            p_ = p;
            return fail();
        }
    } else if (lower(*p) == 'i') {
        number = false;
        if (!spell("inf") || (p != end && lower(*p) == 'i' && !spell("inity"))) {
            p_ = p;
            return fail();
        }
    }

    if (number) {
        // "0x" starts a hexadecimal number when the text goes on after it: with a width, the
        // field must have room for a third character, as the C library has it.
        const bool hex = *p == '0' && end_ - p > 1 && lower(p[1]) == 'x' &&
                         (width <= 0 || width - (p - start) > 2);
        if (hex) p += 2;
        const char* const digits = p;
        const char exponentMark = hex ? 'p' : 'e';
        bool digit = false, point = false, exponent = false;
        for (; p != end; ++p) {
            const char c = *p;
            if (isDigit(c) || (hex && !exponent && isHexDigit(c))) {
                digit = true;
            } else if (c == '.' && !point && !exponent) {
                point = true;
            } else if (lower(c) == exponentMark && digit && !exponent) {
                exponent = true;
            } else if ((c == '-' || c == '+') && exponent && lower(p[-1]) == exponentMark) {
            } else {
                break;
            }
        }
        if (hex && p == digits) {
            p_ = p;
            return fail();
        }
    }
    p_ = p;

    // strtof needs a C string; the characters taken are few but may be many.
    const size_t length = static_cast<size_t>(p - start);
    char small[128];
    std::string large;
    char* text = small;
    if (length >= sizeof small) {
        large.assign(start, length);
        text = large.data();
    } else {
        std::memcpy(small, start, length);
        small[length] = '\0';
    }
    char* stop = nullptr;
    const float value = sys::readFloatInCLocale(text, &stop);
    if (stop == text) return fail();
    out = value;
    return true;
}

}  // namespace qv
