#include "serial/core/serial_capture.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/program_folder.h"
#include "common/system.h"
#include "common/textfile.h"
#include "serial/core/serial_commands.h"
#include "serial/core/serial_settings.h"

namespace serial {

namespace fs = std::filesystem;

CapturePath capturePath(const fs::path& dir, std::string_view name) {
    // Any folder part is dropped, with either slash: "data\run1.txt" becomes dir / "run1.txt".
    const size_t slash = name.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (name.empty()) return {{}, "There is no current file name yet: send a file name first."};
    if (last.empty() || last == "." || last == "..")
        return {{}, "\"" + std::string(name) + "\" names no file."};
    if (checkName(last, 0) == NameProblem::controlCharacter)
        return {{}, "The file name holds a control character."};
    return {dir / std::string(last), {}};
}

namespace {

bool sameFolder(const fs::path& a, const fs::path& b) {
    // A bare file name has an empty parent path, which stands for the current folder. With ec, a
    // folder that cannot be examined gives false instead of an exception.
    std::error_code ec;
    return fs::equivalent(a.empty() ? "." : a, b.empty() ? "." : b, ec);
}

}  // namespace

TargetProblem captureTargetProblem(const fs::path& target,
                                   const std::vector<fs::path>& toolFolders) {
    if (auto problem = qv::outputFileProblem(target)) return {*problem};
    const bool calibrationName =
        qv::equalsIgnoringCase(target.filename().string(), qv::kCalibrationName);
    for (const fs::path& folder : toolFolders) {
        const auto calibration = qv::findCalibrationFile(folder);
        // By name too: a new "CALIBRAT.DAT" beside an old "calibrat.dat" would take its place.
        if ((calibration && qv::sameFile(target, *calibration)) ||
            (calibrationName && sameFolder(target.parent_path(), folder)))
            return {target.filename().string() +
                        " is the calibration file the tools use: a fetch would append the "
                        "instrument's copy to it.",
                    true};
    }
    // The terminal's settings, the port map and the record of fetches are read by the tools:
    // lines of the instrument's file after them would leave the tools without a port, or
    // their record unreadable.
    for (const fs::path& folder : toolFolders) {
        if (!sameFolder(target.parent_path(), folder)) continue;
        using Named = std::pair<std::string_view, const char*>;
        for (const auto& [name, what] :
             {Named{kSettingsFileName, "the terminal's settings file"},
              Named{qv::kPortMapName, "the port map the tools use"},
              Named{kFetchRecordName, "the record of fetches the tools keep"}})
            if (qv::equalsIgnoringCase(target.filename().string(), name))
                return {target.filename().string() + " is " + what +
                        ": a fetch would append the instrument's file to it."};
    }
    // Wherever it lies, a calibration file with the instrument's copy after it is none.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (calibrationName && qv::findCalibrationFile(folder))
        return {target.filename().string() + " is the calibration file of " + folder.string() +
                    ": a fetch would append the instrument's copy to it.",
                true};
    return {};
}

CaptureFile::~CaptureFile() {
    if (file_) std::fclose(file_);
}

void CaptureFile::fail(const char* what) {
    // The first error is kept. Call this straight after the failing call, before anything else can
    // change errno.
    if (error_.empty()) error_ = qv::describeError(what, path_, errno);
}

bool CaptureFile::open(const fs::path& path) {
    path_ = path;
    error_.clear();
    // A pipe would block the open itself, a device take the lines nowhere.
    if (auto problem = qv::outputFileProblem(path)) {
        error_ = *problem;
        return false;
    }
    std::error_code ec;
    created_ = !fs::exists(fs::symlink_status(path, ec));
    file_ = qv::sys::openFile(path, "ab");
    if (!file_) {
        fail("cannot open");
        return false;
    }
    if (std::fseek(file_, 0, SEEK_END) == 0) whole_ = std::ftell(file_);
    return true;
}

std::string CaptureFile::openProblem(const fs::path& path) {
    CaptureFile file;
    if (!file.open(path)) return file.error();
    const bool made = file.created_;
    file.close();
    std::error_code ec;
    if (made) fs::remove(path, ec);
    return {};
}

bool CaptureFile::line(std::string_view text) {
    if (!file_ || !error_.empty()) return false;
    // One write per whole line, passed on at once: a capture cut short (Ctrl-C, a pulled cable)
    // leaves only whole lines behind.
    std::string whole(text);
    whole += "\r\n";
    if (std::fwrite(whole.data(), 1, whole.size(), file_) == whole.size() &&
        std::fflush(file_) == 0) {
        whole_ += static_cast<long>(whole.size());
        return true;
    }
    fail("cannot write");
    // What the system took of the line goes again, and what stdio still holds with the file.
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    if (created_ && whole_ == 0)
        fs::remove(path_, ec);
    else if (whole_ >= 0)
        fs::resize_file(path_, static_cast<std::uintmax_t>(whole_), ec);
    return false;
}

// After a failed line() the file is already closed, but the kept error still makes this false.
bool CaptureFile::close() {
    if (file_) {
        if (std::fflush(file_) != 0) fail("cannot write");
        if (std::fclose(file_) != 0) fail("cannot close");
        file_ = nullptr;
    }
    return error_.empty();
}

bool isMark(std::string_view block, std::string_view mark) {
    constexpr std::string_view kAround = "\r\n \t";
    const size_t first = block.find_first_not_of(kAround);
    if (first == std::string_view::npos) return false;
    const size_t last = block.find_last_not_of(kAround);
    return block.substr(first, last - first + 1) == mark;
}

namespace {

// A block less `front` bytes at its start and `back` at its end; empty when it is too short.
std::string_view cut(std::string_view block, size_t front, size_t back) {
    // A one-byte block cut by 1 and 1 gives an empty text, not a wrapped length.
    if (block.size() < front + back) return {};
    return block.substr(front, block.size() - front - back);
}

}  // namespace

CaptureResult capture(const CaptureRequest& request, const BlockReader& read,
                      const std::function<int()>& lastError, const CaptureSinks& sinks) {
    CaptureResult r;
    std::array<char, kMaxReadCount + 1> buffer{};
    const int count = std::clamp(request.readCount, 1, kMaxReadCount);
    const bool fixed = request.kind == CaptureKind::fixedFile;
    CaptureFile* file = sinks.file && sinks.file->isOpen() ? sinks.file : nullptr;

    auto stopAsked = [&] { return sinks.stopRequested && sinks.stopRequested(); };
    // Reads the next block: pieces up to the terminator, however many reads that takes.
    // False when a read failed (what came of the block stays in lastBlock).
    bool unfinished = false;
    auto readBlock = [&](int terminator) {
        if ((r.blocks > 0 || unfinished) && sinks.betweenReads) sinks.betweenReads();
        r.bytesRead = read(buffer.data(), count, terminator);
        r.error = lastError();
        if (!unfinished) r.lastBlock.clear();
        r.lastBlock.append(buffer.data(), r.bytesRead > 0 ? static_cast<size_t>(r.bytesRead) : 0);
        const bool ended = r.bytesRead < 0 || r.error != 0;
        // A read that filled the count ended at no terminator: the block goes on.
        unfinished = !ended && terminator != 0 && r.bytesRead == count;
        r.bytes += std::max(r.bytesRead, 0) + (terminator != 0 && !ended && !unfinished ? 1 : 0);
        if (!ended && !unfinished) ++r.blocks;
        if (sinks.progress) sinks.progress(r);
        if (ended && stopAsked()) r.stopped = true;
        return !ended;
    };
    // A mark ends the reply unless the instrument goes on sending.
    auto markEnds = [&](std::string_view mark) {
        if (sinks.moreAfterMark && sinks.moreAfterMark()) {
            r.moreAfterMark = true;
            r.mark = mark;
            return false;
        }
        return true;
    };

    if (request.terminator == 0) {
        readBlock(0);
        if (r.bytesRead >= 0 && r.error == 0) r.blocks = 1;
        return r;
    }
    for (int block = 0;; ++block) {
        if ((block > 0 || unfinished) && stopAsked()) {
            r.stopped = true;
            break;
        }
        if (!readBlock(request.terminator)) break;
        if (unfinished) {
            --block;  // the same block goes on
            continue;
        }
        const std::string_view bytes = r.lastBlock;
        // The echo of the command says nothing about the reply.
        if (block == 0 && !fixed) continue;
        if (isMark(bytes, kEndMark)) {
            r.endOfFile = markEnds(kEndMark);
            break;
        }
        if (!fixed && isMark(bytes, kNoSuchFileMark)) {
            r.noSuchFile = markEnds(kNoSuchFileMark);
            break;
        }
        if (block == 0) continue;
        const std::string_view shown = cut(bytes, 1, 0);
        if (file && !file->line(fixed ? shown : cut(bytes, 1, 1))) {
            r.writeFailed = true;
            break;
        }
        if (sinks.console) sinks.console(shown);
        ++r.lines;
        if (fixed && sinks.afterLine) sinks.afterLine();
    }
    return r;
}

std::string textBoxText(const CaptureResult& result) {
    // Without a zero byte, find gives npos and substr returns the whole block.
    const size_t zero = result.lastBlock.find('\0');
    return result.lastBlock.substr(0, zero);
}

std::string incompleteReason(const CaptureResult& result, const CaptureFile& file, bool inputLost,
                             const std::string& portReason) {
    if (result.writeFailed) return "the file could not be written: " + file.error();
    if (result.stopped) return "the capture was stopped before the end of the reply";
    if (inputLost) return "input was lost";
    if (result.moreAfterMark)
        return "the instrument went on sending after a line that reads \"" +
               std::string(result.mark) +
               "\" alone, which it sends as the end of a reply; the file ends before that line";
    if (result.endOfFile || result.noSuchFile) return {};
    return portReason.empty() ? "the reply stopped before its end" : portReason;
}

std::string linesText(int lines) {
    return std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

}  // namespace serial
