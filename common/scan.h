// One scanner with the rules of the standard scanf family, for every reader of the suite's text
// formats (record fields, lamp blocks, export lines, calibration tokens), so that a fix to one
// reader is a fix to all.
//
// A Scanner walks one text. Its members are the conversions of a format, called in turn; as in
// one sscanf call, once a conversion fails every later one fails too, until clearFailure()
// begins the next call (the next fscanf on the same stream). What it covers, as the C library
// (glibc) reads it:
//   integer  "%d", "%ld", "%Nd": white space skipped, then at most N characters (the sign
//            included): an optional sign and at least one decimal digit. A sign without a digit
//            is taken in and the conversion fails. A value beyond the range of long becomes
//            LONG_MAX or LONG_MIN; "%d" then keeps the low 32 bits, as the C library stores it.
//   real     "%f", "%Nf": white space skipped, then at most N characters that form a number:
//            sign, digits, one point, an exponent after a digit ("1e+" is taken whole and reads
//            as 1), "inf", "infinity" and "nan" in any case, and hexadecimal "0x1.8p3" (its
//            "0x" only when the width leaves room for a third character). The
//            characters taken are read by strtof in the C locale, so the digits round to a float
//            once, as "%f" rounds them, whatever the user's locale. It fails when they hold no
//            number ("-", ".", "0x"); those characters stay taken.
//   word     "%s", "%Ns": white space skipped, then 1 to N characters up to white space.
//   chars    "%Nc": N characters, white space included; none is skipped. Fewer at the end of
//            the text, but at least one, as the C library takes them.
//   set      "%[abc]", "%[^abc]", "%N[...]": 1 to N characters in (or not in) the set; none is
//            skipped. Ranges ("a-z") are not covered.
//   literal  a character of the format: a blank matches any run of white space, none included;
//            any other character matches itself.
// A conversion at the end of the text (only white space left) fails as an input failure does.
// White space is the C locale's: blank, tab, line feed, vertical tab, form feed, return.
//
// The text ends where its view ends. A Scanner made with ofString() ends at the first NUL
// instead, as sscanf on a C string does; one made with the constructor takes a NUL as an
// ordinary character, as fscanf on a stream does.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv {

class Scanner {
  public:
    // Every byte of `text`, as a stream holds it.
    explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
    // `text` up to its first NUL, as a C string holds it.
    static Scanner ofString(std::string_view text) {
        const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size());
        return Scanner(
            nul ? text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()))
                : text);
    }

    static bool isSpace(char c) { return kSpace[static_cast<unsigned char>(c)]; }

    // "%Nld"; a width of 0 or less means none.
    bool integer(long& out, int width = 0) {
        if (failed_ || !skipSpace()) return fail();
        const char* p = p_;
        const char* const end = limit(p, width);
        const bool negative = *p == '-';
        if (negative || *p == '+') ++p;
        const char* const digits = p;
        uint64_t value = 0;
        bool overflow = false;
        if (end - p <= kSafeDigits) {
            // A field this narrow cannot overflow: the common case, kept tight.
            for (; p != end; ++p) {
                const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
                if (digit > 9) break;
                value = value * 10 + digit;
            }
        } else {
            for (; p != end; ++p) {
                const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
                if (digit > 9) break;
                // Past this the value is beyond the range of long whatever follows.
                if (value > kBeyondLong) overflow = true;
                value = value * 10 + digit;
            }
        }
        p_ = p;
        if (p == digits) return fail();
        out = clampToLong(value, negative, overflow);
        return true;
    }
    // "%Nd": the low 32 bits of what "%Nld" reads.
    bool integer(int& out, int width = 0) {
        long value;
        if (!integer(value, width)) return false;
        out = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
        return true;
    }
    // What "%Nld" reads, held at int's limits: not the C library's rule, but the suite's own for
    // settings whose numbers beyond int's range must not wrap round to a small one.
    bool heldInteger(int& out, int width = 0) {
        long value;
        if (!integer(value, width)) return false;
        out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
        return true;
    }

    // "%Nf"
    bool real(float& out, int width = 0);

    // "%Ns": a view into the text.
    bool word(std::string_view& out, int width = 0) {
        if (failed_ || !skipSpace()) return fail();
        const char* p = p_;
        const char* const end = limit(p, width);
        while (p != end && !isSpace(*p)) ++p;
        out = take(p);
        return true;
    }

    // "%Nc"
    bool chars(std::string_view& out, int count) {
        if (failed_ || p_ == end_) return fail();
        out = take(limit(p_, count < 1 ? 1 : count));
        return true;
    }

    // "%N[members]", or "%N[^members]" when `negated`.
    bool set(std::string_view& out, std::string_view members, bool negated = false, int width = 0) {
        if (failed_) return false;
        const char* p = p_;
        const char* const end = limit(p, width);
        while (p != end && (members.find(*p) != std::string_view::npos) != negated) ++p;
        if (p == p_) return fail();
        out = take(p);
        return true;
    }

    // A character of the format.
    bool literal(char c) {
        if (failed_) return false;
        if (isSpace(c)) {
            while (p_ != end_ && isSpace(*p_)) ++p_;
            return true;
        }
        if (p_ == end_ || *p_ != c) return fail();
        ++p_;
        return true;
    }

    // Not a conversion: reads up to and including the next line feed, as a reader that counts
    // line ends does; false, with the whole rest read, when the text ends first.
    bool skipLine() {
        const void* lf =
            p_ == end_ ? nullptr : std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        p_ = lf ? static_cast<const char*>(lf) + 1 : end_;
        return lf != nullptr;
    }

    // The next call on the same text (the next fscanf on a stream): the failure is forgotten
    // and the text goes on from where the failed conversion stopped.
    void clearFailure() { failed_ = false; }
    bool failed() const { return failed_; }
    bool atEnd() const { return p_ == end_; }
    // Where the next conversion starts.
    std::string_view rest() const { return std::string_view(p_, static_cast<size_t>(end_ - p_)); }

  private:
    static constexpr std::array<bool, 256> kSpace = [] {
        std::array<bool, 256> space{};
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) space[c] = true;
        return space;
    }();

    static constexpr uint64_t kBeyondLong = (UINT64_MAX - 9) / 10;
    static constexpr ptrdiff_t kSafeDigits = 19;  // 10^19 - 1 fits in 64 bits

    static long clampToLong(uint64_t value, bool negative, bool overflow) {
        constexpr uint64_t kLargest = static_cast<uint64_t>(LONG_MAX);
        if (negative) {
            if (overflow || value > kLargest + 1) return LONG_MIN;
            return static_cast<long>(0 - value);  // wraps to the negative value, LONG_MIN too
        }
        return overflow || value > kLargest ? LONG_MAX : static_cast<long>(value);
    }

    // Past the white space; false at the end of the text.
    bool skipSpace() {
        while (p_ != end_ && isSpace(*p_)) ++p_;
        return p_ != end_;
    }
    // The end of a field of `width` characters from `p`, or of the text.
    const char* limit(const char* p, int width) const {
        return width > 0 && end_ - p > width ? p + width : end_;
    }
    std::string_view take(const char* to) {
        const std::string_view taken(p_, static_cast<size_t>(to - p_));
        p_ = to;
        return taken;
    }
    bool fail() {
        failed_ = true;
        return false;
    }

    const char* p_;
    const char* end_;
    bool failed_ = false;
};

// A text read the way one fscanf call per value reads a stream: every conversion is a call of
// its own, and one that fails leaves the stream where it stopped, for the next call.
class StreamScanner {
  public:
    explicit StreamScanner(std::string_view text) : in_(text) {}

    // "%s"
    bool word(std::string_view& out) { return next().word(out); }
    // "%d"
    bool integer(int& out) { return next().integer(out); }
    // "%f"
    bool real(float& out) { return next().real(out); }
    // Up to and including the next line feed; false when the text ends first.
    bool skipLine() { return in_.skipLine(); }

  private:
    Scanner& next() {
        in_.clearFailure();
        return in_;
    }

    Scanner in_;
};

}  // namespace qv
