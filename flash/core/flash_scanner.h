// Reads the fields of a stored record the way the standard scanf conversions "%Nd", "%Nld"
// and "%Ns" read them from a string, without the cost of a scanf call per field.
#pragma once

#include <cstdint>
#include <string_view>

namespace flash {

// One scan over a record, like one sscanf call whose conversions are called in turn. The
// input ends at the end of the view or at the first NUL byte. As with sscanf, once a
// conversion fails every later one fails too.
class FieldScanner {
  public:
    FieldScanner(const char* begin, const char* end) : p_(begin), end_(end) {}
    // The scan starting at `pos` of `record` (empty when `pos` lies past its end).
    static FieldScanner at(std::string_view record, size_t pos) {
        const char* end = record.data() + record.size();
        return FieldScanner(pos < record.size() ? record.data() + pos : end, end);
    }

    // "%Nld": white space skipped, then at most `width` characters: an optional sign and at
    // least one digit.
    bool integer(int width, long& out) {
        if (failed_ || !skipBlanks()) return fail();
        const char* limit = end_ - p_ > width ? p_ + width : end_;
        bool negative = false;
        if (*p_ == '+' || *p_ == '-') {
            negative = *p_ == '-';
            ++p_;
        }
        int64_t value = 0;
        const char* first = p_;
        // At most 10 characters: no overflow. A NUL is no digit and ends the loop.
        while (p_ < limit && *p_ >= '0' && *p_ <= '9') value = value * 10 + (*p_++ - '0');
        if (p_ == first) return fail();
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
        if (failed_ || !skipBlanks()) return fail();
        int n = 0;
        while (n < width && p_ < end_ && *p_ != '\0' && !isBlank(*p_)) out[n++] = *p_++;
        out[n] = '\0';
        return true;
    }

    bool failed() const { return failed_; }

    static bool isBlank(char c) {
        return c == ' ' || (c >= '\t' && c <= '\r');  // the C locale's white space
    }

  private:
    // False at the end of the input.
    bool skipBlanks() {
        while (p_ < end_ && isBlank(*p_)) ++p_;
        if (p_ < end_ && *p_ == '\0') end_ = p_;
        return p_ < end_;
    }
    bool fail() {
        failed_ = true;
        return false;
    }

    const char* p_;
    const char* end_;
    bool failed_ = false;
};

}  // namespace flash
