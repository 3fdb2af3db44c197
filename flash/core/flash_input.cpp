#include "flash/core/flash_input.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/system.h"
#include "common/textfile.h"

namespace flash {

InputFile::~InputFile() {
    if (file_) std::fclose(file_);
}

bool InputFile::open(const fs::path& path) {
    path_ = path;
    // A folder, a device or a pipe would be read without end or not at all.
    if (auto problem = qv::inputFileProblem(path)) {
        error_ = *problem;
        return false;
    }
    file_ = qv::sys::openFile(path, "rb");
    if (!file_) {
        error_ = qv::describeError("cannot open", path, errno);
        return false;
    }
    // Reads go straight into the caller's fixed buffers.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    size_ = ec ? 0 : static_cast<uint64_t>(size);
    return true;
}

size_t InputFile::read(char* out, size_t n) {
    if (!file_ || readFailed_) return 0;
    size_t total = 0;
    while (total < n) {
        const size_t got = std::fread(out + total, 1, n - total, file_);
        total += got;
        if (got == 0) {
            if (std::ferror(file_)) {
                readFailed_ = true;
                error_ = qv::describeError("cannot read", path_, errno);
            }
            break;
        }
    }
    return total;
}

std::string_view CardReader::view(uint64_t pos, size_t n) {
    if (n > kBuffer / 2) n = kBuffer / 2;
    if (pos < start_) return {};  // never asked for: the readers only step back into the buffer
    // With 65536 bytes held from position 0, view(65280, 512) moves the last 256 bytes to the
    // front and reads up to 65280 more behind them.
    if (pos + n > start_ + length_) {
        // Keep what is wanted from `pos` on, then top the buffer up.
        if (pos < start_ + length_) {
            const size_t keep = static_cast<size_t>(start_ + length_ - pos);
            std::memmove(buffer_.get(), buffer_.get() + (pos - start_), keep);
            length_ = keep;
        } else {
            // Skip forward to `pos`.
            length_ = 0;
            // The skipped bytes land in the buffer as scratch, hence the length of 0 first. If the
            // file ends before `pos`, filePos_ stays short of it and the view comes back empty.
            while (filePos_ < pos) {
                const size_t skip =
                    static_cast<size_t>(pos - filePos_ < kBuffer ? pos - filePos_ : kBuffer);
                const size_t got = file_.read(buffer_.get(), skip);
                filePos_ += got;
                if (got < skip) break;
            }
        }
        start_ = pos;
        if (filePos_ >= pos) {
            const size_t got = file_.read(buffer_.get() + length_, kBuffer - length_);
            length_ += got;
            filePos_ += got;
        }
    }
    if (pos >= start_ + length_) return {};
    const size_t available = static_cast<size_t>(start_ + length_ - pos);
    return std::string_view(buffer_.get() + (pos - start_), available < n ? available : n);
}

bool TextLines::fill() {
    if (remaining_ == 0) return false;
    const size_t want = remaining_ < kBuffer ? static_cast<size_t>(remaining_) : kBuffer;
    const size_t got = file_.read(buffer_.get(), want);
    // A short read means end of file or a failure, so no further read is tried.
    remaining_ = got < want ? 0 : remaining_ - got;
    pos_ = 0;
    length_ = got;
    if (filter_) {
        size_t kept = 0;
        for (size_t i = 0; i < got; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer_[i]);
            // Compacts in place: `kept` never passes `i`, so no unread byte is overwritten.
            if (c == '\n' || (c >= 32 && c <= 127)) buffer_[kept++] = static_cast<char>(c);
        }
        length_ = kept;
    }
    return got > 0;
}

bool TextLines::next(std::string_view& line) {
    size_t n = 0;
    bool any = false;
    for (;;) {
        if (pos_ == length_ && !fill()) break;
        if (pos_ == length_) continue;  // a chunk that the filter emptied
        any = true;
        const char c = buffer_[pos_++];
        if (n < kLine) line_[n++] = c;
        if (c == '\n') break;
        // A carriage return ends the line unless a line feed follows it, in this chunk or the next.
        if (c == '\r' && crEnds_) {
            if (pos_ == length_) fill();
            if (pos_ == length_ || buffer_[pos_] != '\n') break;
        }
    }
    line_[n] = '\0';
    line = std::string_view(line_, n);
    return any;
}

}  // namespace flash
