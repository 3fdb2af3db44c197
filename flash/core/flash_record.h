// A stored record as the logger's record buffer holds it, read field by field with the suite's
// scanner.
#pragma once

#include <cstring>
#include <string_view>

#include "common/scan.h"

namespace flash {

// A record as the record buffer holds it: its bytes, at most 512, as a C string. A scan from
// any position ends where sscanf on that buffer would end: at the end of the record, or at the
// first NUL byte at or after the position. The record's bytes must outlive the buffer.
class RecordBuffer {
  public:
    static constexpr size_t kCapacity = 512;

    explicit RecordBuffer(std::string_view record)
        : text_(record.substr(0, kCapacity < record.size() ? kCapacity : record.size())) {
        const void* nul = text_.empty() ? nullptr : std::memchr(text_.data(), '\0', text_.size());
        firstNul_ =
            nul ? static_cast<size_t>(static_cast<const char*>(nul) - text_.data()) : text_.size();
    }

    // The scan starting at `pos` (empty when `pos` lies past the end of the record).
    qv::Scanner at(size_t pos) const {
        if (pos >= text_.size()) return qv::Scanner(std::string_view());
        if (pos < firstNul_) return qv::Scanner(text_.substr(pos, firstNul_ - pos));
        return qv::Scanner::ofString(text_.substr(pos));
    }

  private:
    std::string_view text_;
    size_t firstNul_;
};

}  // namespace flash
