// The data file a live recording writes: flash's three header lines, then one record line per
// measurement as flash writes it. The file only ever grows by whole records, each sent on to the
// medium before the next is asked for, so a power cut costs at most the record under way and a
// process killed at any moment leaves whole lines only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "flash/core/flash_decoder.h"
#include "flash/core/flash_settings.h"

namespace record {

namespace fs = std::filesystem;

class RecordingFile {
  public:
    RecordingFile() = default;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile();

    // Opens the data file at `path` for the instrument of `settings` (its title heads the file).
    // A new file is made with the header lines. An existing one is refused unless `append`:
    // then its header must be this instrument's and its records flash's, and the numbers go on
    // after its last record. The suite's output rules hold: no folder, device or pipe, not the
    // calibration file, not a card image's name. False, with error(), when refused.
    bool open(const fs::path& path, const flash::Settings& settings, bool append);

    // Writes the record of `state` under nextNumber() and sends it to the medium. False when it
    // could not be written whole: nothing of it stays, the file is closed and error() says why.
    bool write(const flash::DecoderState& state);
    void close();

    bool isOpen() const { return file_ != nullptr; }
    const fs::path& path() const { return path_; }
    int nextNumber() const { return next_; }
    int written() const { return written_; }     // records written since open()
    bool appended() const { return appended_; }  // open() continued an existing file
    const std::string& error() const { return error_; }
    // What open() did to an existing file besides, for the user (a torn last line cut off);
    // empty when nothing.
    const std::string& note() const { return note_; }

  private:
    bool refuse(std::string why);
    bool create(std::string_view title);
    bool continueFile(std::string_view title);
    bool openForAppending();

    std::FILE* file_ = nullptr;
    fs::path path_;
    std::string error_, note_;
    int next_ = 1;
    int written_ = 0;
    bool appended_ = false;
    long whole_ = 0;  // the file's size up to its last whole line
};

}  // namespace record
