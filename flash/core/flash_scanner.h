// Reads the fields of a stored record the way the standard scanf conversions "%Nd", "%Nld"
// and "%Ns" read them from a string, without the cost of a scanf call per field.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace flash {

// One scan over the text of a RecordBuffer, like one sscanf call whose conversions are called
// in turn. As with sscanf, once a conversion fails every later one fails too. The text ends at
// a NUL, which is neither white space nor a digit, so the loops stop there without a separate
// test for the end.
class FieldScanner {
  public:
    // "%Nld": white space skipped, then at most `width` characters: an optional sign and at
    // least one digit.
    bool integer(int width, long& out) {
        const char* p = p_;
        if (failed_ || !skipBlanks(p)) return fail();
        const bool negative = *p == '-';
        if (negative || *p == '+') {
            ++p;
            --width;
        }
        const char* const first = p;
        int64_t value = 0;  // at most 10 digits: no overflow
        for (; width > 0; --width, ++p) {
            const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
            if (digit > 9) break;
            value = value * 10 + digit;
        }
        p_ = p;
        if (p == first) return fail();
        out = static_cast<long>(negative ? -value : value);
        return true;
    }
    bool integer(int width, int& out) {
        long value;
        if (!integer(width, value)) return false;
        out = static_cast<int>(value);
        return true;
    }

    // "%Ns": white space skipped, then 1 to `width` characters up to the next white space.
    // `out` must hold width + 1 characters; it is NUL-terminated.
    bool text(int width, char* out) {
        const char* p = p_;
        if (failed_ || !skipBlanks(p)) return fail();
        int n = 0;
        while (n < width && *p != '\0' && !isBlank(*p)) out[n++] = *p++;
        out[n] = '\0';
        p_ = p;
        return true;
    }

    bool failed() const { return failed_; }

    // The C locale's white space: blank, and tab to carriage return.
    static bool isBlank(char c) { return kBlank[static_cast<unsigned char>(c)]; }

  private:
    friend class RecordBuffer;
    explicit FieldScanner(const char* text) : p_(text) {}

    static constexpr std::array<bool, 256> kBlank = [] {
        std::array<bool, 256> blank{};
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) blank[c] = true;
        return blank;
    }();

    // Past the white space at `p`; false at the end of the text.
    static bool skipBlanks(const char*& p) {
        while (isBlank(*p)) ++p;
        return *p != '\0';
    }
    bool fail() {
        failed_ = true;
        return false;
    }

    const char* p_;
    bool failed_ = false;
};

// A record held as the logger's record buffer holds it: its bytes (at most 512) followed by a
// NUL. A scan from any position then ends where sscanf on that buffer would end, at the end
// of the record or at the first NUL byte after the position.
class RecordBuffer {
  public:
    static constexpr size_t kCapacity = 512;

    explicit RecordBuffer(std::string_view record)
        : size_(record.size() < kCapacity ? record.size() : kCapacity) {
        if (size_ > 0) std::memcpy(text_, record.data(), size_);  // an empty view may be null
        text_[size_] = '\0';
    }

    // The scan starting at `pos` (empty when `pos` lies past the end of the record).
    FieldScanner at(size_t pos) const& { return FieldScanner(text_ + (pos < size_ ? pos : size_)); }
    FieldScanner at(size_t pos) const&& = delete;  // the scan would outlive the buffer

  private:
    size_t size_;
    char text_[kCapacity + 1];
};

}  // namespace flash
