// The data file (".mv", and the retrieval file "retreive.dat"): three header lines, then one
// 103-character line per record, every line ended by CR LF.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/textfile.h"
#include "flash/core/flash_decoder.h"

namespace flash {

namespace fs = std::filesystem;

inline constexpr int kRecordLineLength = 103;
inline constexpr std::string_view kColumnsLine =
    "    #  Time             R  Tracer 1  Tracer 2  Tracer 3 Turbidity  Baseline Battery V     T"
    "    Conductiv";

// 27 blanks and 43 hyphens.
std::string underline();

// The three header lines that open every data file: `title`, the underline and the columns
// line, each ended by CR LF.
std::string headerLines(std::string_view title);

// The values of one record line.
struct RecordValues {
    int number = 0;
    std::string_view time;
    int rFlag = 0;
    float net[4] = {};
    float baseline = 0, battery = 0, temperature = 0, conductivity = 0;
};

RecordValues recordValues(int number, const DecoderState& state);

// "%5d %16s %1d %7.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.3f", cut to its first 103
// characters. `out` must hold kRecordLineCapacity characters; returns the length written.
inline constexpr size_t kRecordLineCapacity = 512;
size_t formatRecordLine(char* out, const RecordValues& values);
std::string recordLine(const RecordValues& values);

// Writes a data file under a temporary name beside its target; commit() puts it in place, and
// a writer dropped without commit() leaves the target as it was. The first failure is kept and
// later writes are dropped.
class DataFileWriter {
  public:
    // Creates the temporary file and writes the three header lines.
    bool open(const fs::path& path, std::string_view title);
    void record(int number, const DecoderState& state);
    bool ok() const { return file_.out().ok(); }
    // Writes what is left and renames the file over the target; false, with error() set, when
    // any write or the rename failed.
    bool commit();
    // Why the file could not be written: the first failure, in the middle of the job too.
    const std::string& error() const { return error_.empty() ? file_.out().error() : error_; }

  private:
    void flush();

    qv::StagedFile file_;
    std::string error_;
    // Record lines are gathered here and handed over in large writes.
    static constexpr size_t kBuffer = 1 << 16;
    std::unique_ptr<char[]> buffer_{new char[kBuffer]};
    size_t used_ = 0;
};

}  // namespace flash
