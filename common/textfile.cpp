#include "common/textfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <random>
#include <system_error>

#include "common/medium.h"
#include "common/path_text.h"
#include "common/system.h"

namespace qv {

namespace {

// ASCII letters only: the user's locale may fold otherwise (a Turkish one keeps "I" from "i").
char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return foldAscii(x) == foldAscii(y);
           });
}

namespace {

constexpr size_t kWriteBuffer = 1 << 16;

}  // namespace

std::optional<fs::path> findIgnoringCase(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    fs::path exact = dir / std::string(name);
    if (fs::is_regular_file(exact, ec)) return exact;
    std::optional<fs::path> found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (equalsIgnoringCase(candidate, name) && it->is_regular_file(ec)) {
            // The directory order is arbitrary: take the smallest name so the choice is stable.
            if (!found || candidate < found->filename().string()) found = it->path();
        }
    }
    return found;
}

std::optional<fs::path> findCalibrationFile(const fs::path& dir) {
    return findIgnoringCase(dir, kCalibrationName);
}

std::string describeError(std::string_view what, const fs::path& path, int err) {
    std::string text(what);
    text += ' ';
    text += pathText(path);
    if (err != 0) {
        text += ": ";
        text += std::strerror(err);
    }
    return text;
}

void keepNumbersInCLocale() { std::setlocale(LC_NUMERIC, "C"); }

TextWriter::~TextWriter() {
    if (file_) std::fclose(file_);
}

bool TextWriter::open(const fs::path& path) { return openMode(path, "wb", {}); }

bool TextWriter::openNew(const fs::path& path, const fs::path& shownAs) {
    return openMode(path, "wbx", shownAs);
}

bool TextWriter::openMode(const fs::path& path, const char* mode, const fs::path& shownAs) {
    if (file_) close();
    path_ = shownAs.empty() ? path : shownAs;
    error_.clear();
    file_ = sys::openFile(path, mode);
    if (!file_) {
        fail("cannot create", errno);
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kWriteBuffer);
    return true;
}

bool TextWriter::refuse(const fs::path& path, int err) {
    if (file_) close();
    path_ = path;
    error_.clear();
    fail("cannot create", err);
    return false;
}

bool TextWriter::refuse(std::string message) {
    if (file_) close();
    error_ = std::move(message);
    return false;
}

void TextWriter::flushToMedium() {
    if (!file_ || !ok()) return;
    if (std::fflush(file_) != 0) return fail("cannot write", errno);
    if (const int err = flushFileToMedium(file_); err != 0) fail("cannot write", err);
}

void TextWriter::write(std::string_view bytes) {
    if (!file_ || !ok()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        fail("cannot write", errno);
}

void TextWriter::line(std::string_view text) {
    write(text);
    write("\r\n");
}

bool TextWriter::close() {
    if (!file_) return ok();
    if (std::fflush(file_) != 0) fail("cannot write", errno);
    if (std::fclose(file_) != 0) fail("cannot close", errno);
    file_ = nullptr;
    return ok();
}

void TextWriter::fail(std::string_view what, int err) {
    if (error_.empty()) error_ = describeError(what, path_, err);
}

LineReader::~LineReader() {
    if (file_) std::fclose(file_);
}

bool LineReader::open(const fs::path& path) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    // A pipe would block the open and a device never end: only a regular file is read.
    if (inputFileProblem(path)) return false;
    file_ = sys::openFile(path, "rb");
    return file_ != nullptr;
}

bool LineReader::next(std::string& line) {
    line.clear();
    if (!file_) return false;
    int c;
    bool any = false;
    while ((c = std::getc(file_)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

namespace {

// The temporary file of the staged file opened last, and what an interrupt says of it, for an
// interrupt handler: fixed buffers, since such a handler may not allocate.
fs::path::value_type g_pending[4096];  // as the system names it
char g_pendingNote[4096 + 256];
size_t g_pendingNoteLength = 0;

void setPending(const fs::path& temp, std::string_view note) {
    const fs::path::string_type& name = temp.native();
    if (name.size() >= std::size(g_pending)) return;
    std::copy(name.c_str(), name.c_str() + name.size() + 1, g_pending);
    g_pendingNoteLength = std::min(note.size(), sizeof g_pendingNote - 1);
    std::memcpy(g_pendingNote, note.data(), g_pendingNoteLength);
    g_pendingNote[g_pendingNoteLength++] = '\n';
}

void clearPending(const fs::path& temp) {
    if (temp.native() == g_pending) {
        g_pending[0] = '\0';
        g_pendingNoteLength = 0;
    }
}

// Interrupts are held back while a pending file is made and recorded, so that one never finds
// a temporary file that exists but is not yet recorded.
using sys::InterruptsHeld;

// What an interrupt writes on standard error before the program ends; set by InterruptNote.
char g_note[1024];
size_t g_noteLength = 0;

void removePendingAndEnd(int signal) {
    if (g_pending[0] != '\0') {
        sys::removeNow(g_pending);
        sys::writeNow(g_pendingNote, g_pendingNoteLength);
    } else if (g_noteLength > 0) {
        sys::writeNow(g_note, g_noteLength);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

StagedFile::~StagedFile() { discard(); }

namespace {

// The file a path names once every symbolic link on it is followed, whether or not that file
// exists yet; nothing when the links go round in a loop.
std::optional<fs::path> finalTarget(const fs::path& path) {
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
        const fs::path next = fs::read_symlink(p, ec);
        if (ec) return p;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return std::nullopt;
}

// A staged file last written well before this program started was left by a job that ended
// before it could remove it. The margin covers file times coarser than the clock (two seconds
// on FAT) and a job that began just before this one.
const fs::file_time_type kAbandonedBefore =
    fs::file_time_type::clock::now() - std::chrono::seconds(10);

// Whether `name` is the name StagedFile gives a temporary file of `target`: "." target "."
// sixteen hexadecimal digits ".tmp".
bool isStagedNameOf(const std::string& name, const std::string& target) {
    const std::string head = "." + target + ".";
    constexpr size_t kDigits = 16;
    if (name.size() != head.size() + kDigits + 4 || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()), name.end() - 4,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporary files of `target` in `dir` that jobs killed before they could remove
// them left behind: older than this program, and written by no process now.
void sweepAbandoned(const fs::path& dir, const std::string& target, const fs::path& own) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path == own || !isStagedNameOf(pathText(path.filename()), target)) continue;
        std::error_code statusError;
        if (!it->is_regular_file(statusError) ||
            it->last_write_time(statusError) >= kAbandonedBefore || statusError)
            continue;
        sys::removeIfAbandoned(path);
    }
}

}  // namespace

std::string notWrittenWords(const fs::path& target) {
    std::error_code ec;
    std::string words = "interrupted: " + pathText(target) + " was not written";
    if (fs::is_regular_file(target, ec))
        words += "; the earlier " + pathText(target.filename()) + " is as it was";
    return words + ".";
}

bool StagedFile::open(const fs::path& target) {
    discard();
    target_ = target;
    // Through a link the file it points to is replaced, and the link stays.
    const std::optional<fs::path> final = finalTarget(target);
    if (!final) return out_.refuse(target, ELOOP);
    final_ = *final;
    // A device or a pipe would be replaced by a regular file (as root, even /dev/null).
    if (auto problem = outputFileProblem(target)) return out_.refuse(*problem);
    // A file the user may not write stays as it is, as it would from a direct write: the
    // folder's permission alone would let the rename replace it.
    if (sys::writeRefused(final_)) return out_.refuse(target, EACCES);
    const fs::path dir = final_.has_parent_path() ? final_.parent_path() : fs::path(".");
    // A fresh name created exclusively: a file or link planted under a guessable name cannot
    // receive the content.
    std::random_device seed;
    for (int attempt = 0;; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", seed(), seed());
        const fs::path temp = dir / ("." + final_.filename().string() + suffix);
        const InterruptsHeld held;
        if (out_.openNew(temp, target)) {
            temp_ = temp;
            sys::markAsBeingWritten(out_.stream());
            setPending(temp_, notWrittenWords(target));
            break;
        }
        if (errno != EEXIST || attempt == 100) return false;
    }
    sweepAbandoned(dir, pathText(final_.filename()), temp_);
    return true;
}

FileResult StagedFile::commit() {
    if (temp_.empty()) return {out_.error().empty() ? "nothing to write" : out_.error()};
    // On the medium before the rename: a power cut must not leave an empty file in its place.
    out_.flushToMedium();
    if (!out_.close()) {
        const std::string error = out_.error();
        discard();
        return {error};
    }
    // The new file keeps the permissions of the one it replaces.
    std::error_code ec;
    if (const fs::file_status old = fs::status(final_, ec); fs::is_regular_file(old)) {
        fs::permissions(temp_, old.permissions() & fs::perms::all, ec);
        if (ec) {
            discard();
            return {describeError("cannot replace", target_, ec.value())};
        }
    }
    fs::rename(temp_, final_, ec);
    if (ec) {
        discard();
        return {describeError("cannot replace", target_, ec.value())};
    }
    clearPending(temp_);
    temp_.clear();
    flushFolderToMedium(final_.has_parent_path() ? final_.parent_path() : fs::path("."));
    return {};
}

void StagedFile::discard() {
    if (temp_.empty()) return;
    out_.close();
    std::error_code ignored;
    fs::remove(temp_, ignored);
    clearPending(temp_);
    temp_.clear();
}

InterruptNote::InterruptNote(std::string_view words) {
    InterruptsHeld held;
    const size_t n = std::min(words.size(), sizeof g_note - 1);
    std::memcpy(g_note, words.data(), n);
    g_note[n] = '\n';
    g_noteLength = n + 1;
}

InterruptNote::~InterruptNote() {
    InterruptsHeld held;
    g_noteLength = 0;
}

void guardStagedFilesAgainstSignals() { sys::onInterrupt(removePendingAndEnd); }

FileResult replaceFile(const fs::path& target, std::string_view bytes) {
    StagedFile file;
    if (!file.open(target)) return {file.out().error()};
    file.out().write(bytes);
    return file.commit();
}

namespace {

// "a pipe" or "a device": what a path that is neither a regular file nor a folder names.
const char* kindOf(const fs::file_status& status) {
    return status.type() == fs::file_type::fifo ? "a pipe" : "a device";
}

}  // namespace

std::optional<std::string> inputFileProblem(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) return describeError("cannot open", path, ec.value());
    if (fs::is_directory(status)) return path.string() + " is a folder, not a file";
    if (!fs::is_regular_file(status))
        return path.string() + " is " + kindOf(status) + ", not a file";
    if (const int err = sys::readAccess(path)) return describeError("cannot read", path, err);
    return std::nullopt;
}

FileResult readFileStart(const fs::path& path, size_t most, std::string& bytes) {
    bytes.clear();
    if (auto problem = inputFileProblem(path)) return {*problem};
    std::FILE* file = sys::openFile(path, "rb");
    if (!file) return {describeError("cannot open", path, errno)};
    bytes.resize(most);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const int err = std::ferror(file) ? errno : 0;
    std::fclose(file);
    bytes.resize(err != 0 ? 0 : got);
    if (err != 0) return {describeError("cannot read", path, err)};
    return {};
}

FileResult readCalibrationBytes(const fs::path& path, std::string& bytes) {
    // One byte past the limit tells a file that is too large, however it grew since.
    if (FileResult read = readFileStart(path, kCalibrationFileLimit + 1, bytes); !read) return read;
    if (bytes.size() > kCalibrationFileLimit) {
        bytes.clear();
        return {path.string() + " is not a calibration file: it is larger than " +
                std::to_string(kCalibrationFileLimit / 1024) +
                " KB, and a calibration file holds a few KB"};
    }
    return {};
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

std::optional<std::string> outputFileProblem(const fs::path& output) {
    std::error_code ec;
    const fs::file_status status = fs::status(output, ec);
    if (ec || fs::is_regular_file(status)) return std::nullopt;
    if (fs::is_directory(status)) return output.string() + " is a folder; name a file to write";
    return output.string() + " is " + kindOf(status) + ", not a file; name a file to write";
}

}  // namespace qv
