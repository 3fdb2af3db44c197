#include "serial_capture.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "serial_commands.h"
#include "textfile.h"

namespace serial {

namespace fs = std::filesystem;

CapturePath capturePath(const fs::path& dir, std::string_view name) {
    const size_t slash = name.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (name.empty()) return {{}, "There is no current file name yet: send a file name first."};
    if (last.empty() || last == "." || last == "..")
        return {{}, "\"" + std::string(name) + "\" names no file."};
    if (checkName(last, 0) == NameProblem::controlCharacter)
        return {{}, "The file name holds a control character."};
    return {dir / std::string(last), {}};
}

CaptureFile::~CaptureFile() {
    if (file_) std::fclose(file_);
}

void CaptureFile::fail(const char* what) {
    if (error_.empty()) error_ = qv::describeError(what, path_, errno);
}

bool CaptureFile::open(const fs::path& path) {
    path_ = path;
    error_.clear();
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error_ = "cannot open " + path.string() + ": it is a folder";
        return false;
    }
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_) fail("cannot open");
    return file_ != nullptr;
}

void CaptureFile::line(std::string_view text) {
    if (!file_ || !error_.empty()) return;
    // One write per whole line, passed on at once: a capture cut short (Ctrl-C, a pulled cable)
    // leaves only whole lines behind.
    std::string whole(text);
    whole += "\r\n";
    if (std::fwrite(whole.data(), 1, whole.size(), file_) != whole.size() ||
        std::fflush(file_) != 0)
        fail("cannot write");
}

bool CaptureFile::close() {
    if (file_) {
        if (std::fflush(file_) != 0) fail("cannot write");
        if (std::fclose(file_) != 0) fail("cannot close");
        file_ = nullptr;
    }
    return error_.empty();
}

bool blockHolds(std::string_view block, std::string_view pattern) {
    return block.find(pattern) != std::string_view::npos;
}

namespace {

// A block less `front` bytes at its start and `back` at its end; empty when it is too short.
std::string_view cut(std::string_view block, size_t front, size_t back) {
    if (block.size() < front + back) return {};
    return block.substr(front, block.size() - front - back);
}

}  // namespace

CaptureResult capture(const CaptureSpec& spec, const BlockReader& read,
                      const std::function<int()>& lastError, const CaptureSinks& sinks) {
    CaptureResult r;
    std::array<char, kMaxReadCount + 1> buffer{};
    const int count = std::clamp(spec.readCount, 1, kMaxReadCount);
    const bool fixed = spec.kind == CaptureKind::fixedFile;
    CaptureFile* file = sinks.file && sinks.file->isOpen() ? sinks.file : nullptr;

    auto readBlock = [&](int terminator) {
        if (r.blocks > 0 && sinks.betweenReads) sinks.betweenReads();
        r.bytesRead = read(buffer.data(), count, terminator);
        r.error = lastError();
        ++r.blocks;
        r.lastBlock.assign(buffer.data(), r.bytesRead > 0 ? static_cast<size_t>(r.bytesRead) : 0);
    };

    if (spec.terminator == 0) {
        readBlock(0);
        return r;
    }
    for (int block = 0;; ++block) {
        readBlock(spec.terminator);
        if (r.bytesRead < 0 || r.error != 0) break;
        const std::string_view bytes = r.lastBlock;
        if (blockHolds(bytes, "EOF")) {
            r.endOfFile = true;
            break;
        }
        if (!fixed && blockHolds(bytes, "?")) {
            r.noSuchFile = true;
            break;
        }
        if (block == 0) continue;
        const std::string_view shown = cut(bytes, 1, 0);
        if (sinks.console) sinks.console(shown);
        if (file) file->line(fixed ? shown : cut(bytes, 1, 1));
        ++r.lines;
        if (fixed && sinks.afterLine) sinks.afterLine();
    }
    return r;
}

std::string textBoxText(const CaptureResult& result) {
    const size_t zero = result.lastBlock.find('\0');
    return result.lastBlock.substr(0, zero);
}

}  // namespace serial
