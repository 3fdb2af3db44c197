/*
 * Creates or continues a data file and appends records to it one at a time. open() clears the
 * state of an earlier file, then either writes a fresh header or checks the existing header and
 * last line to learn the next record number. write() formats a record under that number and pushes
 * it through to the medium. Along the way whole_ holds the size to which a failed write cuts the
 * file back. A refusal or a failed write leaves the file closed and the reason in error_.
 */
#include "record/core/recording_file.h"

#include <cerrno>
#include <vector>

#include "common/medium.h"
#include "common/path_text.h"
#include "common/system.h"
#include "common/textfile.h"
#include "flash/core/flash_datafile.h"
#include "flash/core/flash_jobs.h"

namespace record {

namespace {

// The header of a data file is three short lines; the last record lies in the file's last few
// hundred bytes, however long the file.
constexpr size_t kHeaderRead = 1024;
constexpr long kTailRead = 4096;

// The lines of `text` without their line ends; the part after the last LF is not a line.
std::vector<std::string_view> wholeLines(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\nc" gives "a" and "b".
    std::vector<std::string_view> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// The record number of a line in flash's layout ("%5d %16s ..." with a time text of the card's
// "yy/mm/dd-hh:mm:ss"); nothing for any other line.
std::optional<int> recordNumber(std::string_view line) {
    // In "   12 26/06/01-10:20:30 ..." the digits start at 3 and p stops at 5 with number 12, so
    // the time is the 17 characters from 6 on. An empty or blank line leaves p at npos, equal to
    // `digits`, and is turned down below.
    size_t p = line.find_first_not_of(' ');
    const size_t digits = p;
    long number = 0;
    for (; p < line.size() && line[p] >= '0' && line[p] <= '9' && p - digits < 10; ++p)
        number = number * 10 + (line[p] - '0');
    if (p == digits || p == std::string_view::npos || p + 18 > line.size() || line[p] != ' ')
        return std::nullopt;
    const std::string_view time = line.substr(p + 1, 17);
    // A '0' stands for any digit, the other characters must match exactly. Only the layout counts:
    // 99/99/99-99:99:99 passes.
    static constexpr std::string_view kLayout = "00/00/00-00:00:00";
    for (size_t i = 0; i < kLayout.size(); ++i) {
        const bool digit = time[i] >= '0' && time[i] <= '9';
        if (kLayout[i] == '0' ? !digit : time[i] != kLayout[i]) return std::nullopt;
    }
    return static_cast<int>(number);
}

// The field starts at a column counted from 1 and ends before the first " -", or with the title if
// there is none. A field "  1234 - x" gives "1234"; a title too short to reach it gives an empty
// text.
std::string identifierOf(std::string_view title) {
    const size_t at = flash::kIdentifierColumn - 1;
    if (title.size() <= at) return {};
    std::string_view field = title.substr(at);
    field = field.substr(0, field.find(" -"));
    const size_t first = field.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string() : std::string(field.substr(first));
}

}  // namespace

RecordingFile::~RecordingFile() { close(); }

void RecordingFile::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

// Callers build the text, errno included, before close() runs in here and could change errno.
bool RecordingFile::refuse(std::string why) {
    close();
    error_ = std::move(why);
    return false;
}

bool RecordingFile::open(const fs::path& path, const flash::Settings& settings, bool append) {
    close();
    path_ = path;
    error_.clear();
    note_.clear();
    next_ = 1;
    written_ = 0;
    appended_ = false;
    if (auto problem = flash::outputProblem(path, {}, settings)) return refuse(*problem);
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (exists && !append)
        return refuse(qv::pathText(path) +
                      " exists already: continue it with --append, or choose another name");
    // An empty file is treated as new and gets its header, so appended() stays false for it. If
    // the size cannot be read, file_size gives a huge number, and continueFile() meets the file
    // instead.
    if (!exists || fs::file_size(path, ec) == 0) return create(settings.title);
    return continueFile(settings.title);
}

bool RecordingFile::create(std::string_view title) {
    std::error_code ec;
    // A new name is taken only while it is free; an empty file left by an earlier start is
    // started afresh.
    file_ = qv::sys::openFile(path_, fs::exists(path_, ec) ? "wb" : "wbx");
    if (!file_) return refuse(qv::describeError("cannot create", path_, errno));
    const std::string header = flash::headerLines(title);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() ||
        std::fflush(file_) != 0 || qv::flushFileToMedium(file_) != 0) {
        // errno is kept before closing and removing can overwrite it. The file goes, so that half
        // a header does not stand in the way of the next start.
        const int err = errno;
        close();
        fs::remove(path_, ec);
        return refuse(qv::describeError("cannot write", path_, err));
    }
    // The new name lives in the folder, which has to reach the medium as well, or a power cut
    // could lose the file despite its flushed contents. A bare file name has no parent path, hence
    // ".".
    qv::flushFolderToMedium(path_.has_parent_path() ? path_.parent_path() : fs::path("."));
    whole_ = static_cast<long>(header.size());
    return true;
}

bool RecordingFile::continueFile(std::string_view title) {
    const std::string shown = qv::pathText(path_);
    std::string start;
    if (const qv::FileResult read = qv::readFileStart(path_, kHeaderRead, start); !read)
        return refuse(read.error);
    const std::vector<std::string_view> header = wholeLines(start);
    const bool ours =
        header.size() >= 3 && header[1] == flash::underline() && header[2] == flash::kColumnsLine;
    // A difference within the first 46 characters means a foreign file; one only after them means
    // another instrument, which the next check reports by its identifier.
    if (!ours || header[0].substr(0, 46) != title.substr(0, 46))
        return refuse(shown + " is not a data file of this suite (its three header lines differ)");
    if (header[0] != title)
        return refuse(shown + " holds the records of instrument " + identifierOf(header[0]) +
                      ", not of " + identifierOf(title) +
                      " of the calibration file: choose another name");
    // Ends as the offset just after the third LF. The header check above found three whole lines,
    // so find() cannot fail here.
    size_t headerBytes = 0;
    for (int line = 0; line < 3; ++line) headerBytes = start.find('\n', headerBytes) + 1;

    std::FILE* in = qv::sys::openFile(path_, "rb");
    if (!in) return refuse(qv::describeError("cannot open", path_, errno));
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    // A file of 10000 bytes is read from 5904 on, one of 3000 bytes from 0. The tail may therefore
    // begin in the middle of a line, which does no harm as only its last line is used.
    const long from = size > kTailRead ? size - kTailRead : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    std::fseek(in, from, SEEK_SET);
    const bool readWhole = std::fread(tail.data(), 1, tail.size(), in) == tail.size();
    std::fclose(in);
    if (size < 0 || !readWhole) return refuse(qv::describeError("cannot read", path_, errno));

    // A line the system never finished (a power cut in the middle of a write): a whole record
    // that only lacks its line end gets it, anything else is no record and goes. Nothing is
    // changed before the file is known to take the new records.
    const size_t lastEnd = tail.rfind('\n');
    if (lastEnd == std::string::npos && from > 0)
        return refuse("the last line of " + shown +
                      " is longer than any record: it is no data file of this suite");
    const size_t wholeInTail = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    const std::string torn = tail.substr(wholeInTail);
    std::string completion;
    if (!torn.empty()) {
        // The write may have stopped between CR and LF; then the LF alone is missing.
        const bool carriageReturn = torn.back() == '\r';
        const std::string_view text =
            std::string_view(torn).substr(0, torn.size() - (carriageReturn ? 1 : 0));
        if (text.size() == static_cast<size_t>(flash::kRecordLineLength) && recordNumber(text))
            completion = carriageReturn ? "\n" : "\r\n";
        else
            tail.resize(wholeInTail);
    }
    const bool cut = !torn.empty() && completion.empty();

    const std::string ending = tail + completion;  // the lines below point into it
    const std::vector<std::string_view> lines = wholeLines(ending);
    // With no record after the header, next_ stays at the 1 that open() set. Otherwise the last
    // line alone decides: record 57 there makes the next one 58.
    const bool onlyHeader = static_cast<size_t>(from) + tail.size() <= headerBytes;
    if (!onlyHeader) {
        const std::optional<int> last = lines.empty() ? std::nullopt : recordNumber(lines.back());
        if (!last)
            return refuse("the last line of " + shown +
                          " is no record in flash's layout (a file thinout converted?): choose "
                          "another name");
        next_ = *last + 1;
    }
    // With `from` 5904 and 4066 bytes up to the last LF in the tail, a file of 10000 bytes shrinks
    // to 9970 and the note tells of 30 bytes. This comes before openForAppending(), which measures
    // whole_ from the shortened file.
    if (cut) {
        std::error_code ec;
        fs::resize_file(path_, static_cast<uintmax_t>(from) + wholeInTail, ec);
        if (ec) return refuse(qv::describeError("cannot repair", path_, ec.value()));
        note_ = "the last " + std::to_string(torn.size()) + " bytes of " + shown +
                " were no whole line (cut short by a power cut?) and were removed";
    }
    if (!openForAppending()) return false;
    if (!completion.empty()) {
        if (std::fwrite(completion.data(), 1, completion.size(), file_) != completion.size() ||
            std::fflush(file_) != 0)
            return refuse(qv::describeError("cannot write", path_, errno));
        whole_ += static_cast<long>(completion.size());
        note_ = "the last record of " + shown + " lacked its line end, which it got";
    }
    appended_ = true;
    return true;
}

bool RecordingFile::openForAppending() {
    file_ = qv::sys::openFile(path_, "ab");
    if (!file_) return refuse(qv::describeError("cannot open", path_, errno));
    // Where a stream opened with "ab" stands before its first write is up to the C library, so the
    // end is sought before ftell() is asked for the size.
    if (std::fseek(file_, 0, SEEK_END) != 0 || (whole_ = std::ftell(file_)) < 0)
        return refuse(qv::describeError("cannot open", path_, errno));
    return true;
}

bool RecordingFile::write(const flash::DecoderState& state) {
    if (!file_) return false;
    // The two extra characters are for the CR and LF added below; the file is open in binary mode,
    // so they are written as they are.
    char line[flash::kRecordLineCapacity + 2];
    const size_t length = flash::formatRecordLine(line, flash::recordValues(next_, state));
    line[length] = '\r';
    line[length + 1] = '\n';
    // One write of the whole line, then on to the medium before the next request.
    if (std::fwrite(line, 1, length + 2, file_) == length + 2 && std::fflush(file_) == 0) {
        // The error comes back as a value; putting it in errno lets all three kinds of failure
        // share the path below.
        if (const int err = qv::flushFileToMedium(file_); err != 0) {
            errno = err;
        } else {
            // The size and both counters move on only once the record is on the medium, so a
            // failed record uses up no number.
            whole_ += static_cast<long>(length + 2);
            ++next_;
            ++written_;
            return true;
        }
    }
    // Closing may still write out buffered bytes, so the file is cut back to whole_ only
    // afterwards. errno is saved first because close() can change it.
    const int err = errno;
    close();
    // What the system took of the line goes again.
    std::error_code ec;
    fs::resize_file(path_, static_cast<uintmax_t>(whole_), ec);
    error_ = qv::describeError("cannot write", path_, err);
    return false;
}

}  // namespace record
