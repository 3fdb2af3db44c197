// Streaming readers of the inputs: a card image read in 256-byte blocks and 512-byte slots, and
// text exports read line by line. Both work in fixed buffers, whatever the size of the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace flash {

namespace fs = std::filesystem;

// An input file opened for reading as raw bytes.
class InputFile {
  public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // False, with error() set, when the file cannot be opened or is not a regular file.
    bool open(const fs::path& path);
    // Up to `n` bytes into `out`; fewer at the end of the file or on a read error.
    size_t read(char* out, size_t n);
    // The size of the file when it was opened.
    uint64_t size() const { return size_; }
    bool readFailed() const { return readFailed_; }
    const std::string& error() const { return error_; }

  private:
    std::FILE* file_ = nullptr;
    fs::path path_;
    uint64_t size_ = 0;
    bool readFailed_ = false;
    std::string error_;
};

// Reads a card image forward through one fixed buffer. view(pos, n) gives the bytes at
// [pos, pos + n), fewer at the end of the file; `pos` may go back only as far as the start of
// the last view.
class CardReader {
  public:
    explicit CardReader(InputFile& file) : file_(file) {}
    std::string_view view(uint64_t pos, size_t n);

  private:
    static constexpr size_t kBuffer = 1 << 16;
    InputFile& file_;
    std::unique_ptr<char[]> buffer_{new char[kBuffer]};  // off the stack of a small thread
    uint64_t start_ = 0;                                 // file position of buffer_[0]
    size_t length_ = 0;
    uint64_t filePos_ = 0;  // next byte the file gives
};

// Reads a text export line by line into the 512-byte record buffer: a line is taken up to and
// including its line feed, and a longer one keeps its first 511 characters (the rest is read
// and dropped). With `filter`, only line feeds and codes 32 to 127 are kept, from the first
// `limit` bytes of the file. With `carriageReturnEnds`, a carriage return not followed by a
// line feed ends a line too (and is its last character), as old spreadsheets end their lines.
class TextLines {
  public:
    TextLines(InputFile& file, bool filter, uint64_t limit, bool carriageReturnEnds = false)
        : file_(file), filter_(filter), crEnds_(carriageReturnEnds), remaining_(limit) {}
    // The next line, its line feed included; false at the end of the input.
    bool next(std::string_view& line);
    // Length of the line before its line feed.
    static size_t contentLength(std::string_view line) {
        return !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    }

  private:
    static constexpr size_t kBuffer = 1 << 16;
    static constexpr size_t kLine = 511;
    bool fill();

    InputFile& file_;
    bool filter_;
    bool crEnds_;
    uint64_t remaining_;
    std::unique_ptr<char[]> buffer_{new char[kBuffer]};
    size_t pos_ = 0, length_ = 0;
    char line_[kLine + 1];
};

}  // namespace flash
