#include "textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace qv {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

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
    text += path.string();
    if (err != 0) {
        text += ": ";
        text += std::strerror(err);
    }
    return text;
}

TextWriter::~TextWriter() {
    if (file_) std::fclose(file_);
}

bool TextWriter::open(const fs::path& path) { return openMode(path, "wb"); }

bool TextWriter::openNew(const fs::path& path) { return openMode(path, "wbx"); }

bool TextWriter::openMode(const fs::path& path, const char* mode) {
    if (file_) close();
    path_ = path;
    error_.clear();
    file_ = std::fopen(path.c_str(), mode);
    if (!file_) {
        fail("cannot create", errno);
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kWriteBuffer);
    return true;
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
    file_ = std::fopen(path.c_str(), "rb");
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

FileResult replaceFile(const fs::path& target, std::string_view bytes) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A fresh name created exclusively: a file or link planted under a guessable name cannot
    // receive the content.
    std::random_device seed;
    TextWriter out;
    fs::path temp;
    for (int attempt = 0;; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", seed(), seed());
        temp = dir / ("." + target.filename().string() + suffix);
        if (out.openNew(temp)) break;
        if (errno != EEXIST || attempt == 100) return {out.error()};
    }
    out.write(bytes);
    if (!out.close()) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return {out.error()};
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return {describeError("cannot replace", target, ec.value())};
    }
    return {};
}

}  // namespace qv
