// thinout: thins a data file out. Asks for the file name and the step n, keeps the three
// header lines and every n-th record, and writes the result next to the input with "1"
// before the extension.
#include <signal.h>  // sigprocmask

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "decimator.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void stop(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "thinout: %s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

std::string describe(const char* what, const std::string& name, int err) {
    return std::string(what) + " " + name + ": " + std::strerror(err);
}

void prompt(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// One console line without its line end (LF or CR LF); stops the program at end of input.
std::string readConsoleLine() {
    std::string text;
    int c = std::getchar();
    if (c == EOF) stop("end of input at the console");
    for (; c != EOF && c != '\n'; c = std::getchar()) text.push_back(static_cast<char>(c));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// The step in free form: blank lines are passed over, a line that holds no integer stops
// the program.
int readStep() {
    std::string line = readConsoleLine();
    while (thinout::isBlankLine(line)) line = readConsoleLine();
    const auto step = thinout::parseStep(line);
    if (!step) stop("the step must be a whole number");
    return *step;
}

// A step below 1 would keep no line; only the step question is asked again.
int askStep() {
    for (;;) {
        prompt(" Line(s) to decimate:");
        const int step = readStep();
        if (step >= 1) return step;
        std::puts(" The step must be 1 or more.");
    }
}

// A folder of that name counts as a file that cannot be opened.
std::FILE* openInput(const std::string& name) {
    std::error_code ec;
    if (fs::is_directory(name, ec)) return nullptr;
    return std::fopen(name.c_str(), "rb");
}

// The converted file: written under a temporary name beside it and renamed into place once
// whole, so that a full disk, a failed read or Ctrl-C leaves an earlier converted file as it
// was. Through a link to a regular file, the file it points to is replaced and the link stays;
// a name that stands for something else (a device, a dangling link) is written to in place.
struct Output {
    std::FILE* file = nullptr;
    std::string name;    // as typed, for messages
    fs::path target;     // what the temporary file replaces
    std::string temp;    // empty when written in place
};

// The temporary file while one is open, for the signal handler (which may not allocate).
char g_pendingTemp[4096];

void removePendingAndEnd(int signal) {
    if (g_pendingTemp[0] != '\0') std::remove(g_pendingTemp);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Ctrl-C, a hang-up or a termination removes the temporary file; a write past the file-size
// limit fails as on a full disk instead of ending the program without a word.
void guardTemporaryFile() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, removePendingAndEnd);
    std::signal(SIGXFSZ, SIG_IGN);
}

// A name too long to hold is not kept: removing a cut name could hit another file.
void setPending(const std::string& temp) {
    if (temp.size() >= sizeof g_pendingTemp) return;
    std::memcpy(g_pendingTemp, temp.c_str(), temp.size() + 1);
}

// A fresh name beside `name`, created exclusively ("x") so no other file can stand in for it.
std::FILE* createTemporary(const fs::path& name, std::string& temp) {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", seed());
        temp = (name.parent_path() / ("." + name.filename().string() + suffix)).string();
        // Interrupts wait while the file is made and recorded, so none finds it unrecorded.
        sigset_t held, before;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &before);
        std::FILE* file = std::fopen(temp.c_str(), "wbx");
        const int err = errno;
        if (file != nullptr) setPending(temp);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (file != nullptr) return file;
        errno = err;
        if (err != EEXIST) break;
    }
    temp.clear();
    return nullptr;
}

// The regular file a link leads to, or `name` itself.
fs::path replacedFile(const std::string& name) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(name, ec))) return name;
    const fs::path final = fs::canonical(name, ec);
    return !ec && fs::is_regular_file(final, ec) ? final : fs::path(name);
}

// Whether the user may write the existing file `target`: the rename would replace it even when
// not, since the folder's permission is all a rename asks for.
bool writable(const fs::path& target) {
    std::FILE* probe = std::fopen(target.c_str(), "r+b");  // neither creates nor empties it
    if (probe != nullptr) std::fclose(probe);
    return probe != nullptr || errno != EACCES;
}

// Creating the output must not empty the input, as it would through a link of that name.
Output createOutput(const std::string& name, const std::string& input) {
    std::error_code ec;
    if (fs::equivalent(name, input, ec)) stop(name + " is the input file itself");
    Output out;
    out.name = name;
    out.target = replacedFile(name);
    const fs::file_status status = fs::symlink_status(out.target, ec);
    if (fs::is_regular_file(status) && !writable(out.target))
        stop(describe("cannot create", name, EACCES));
    out.file = !fs::exists(status) || fs::is_regular_file(status)
                   ? createTemporary(out.target, out.temp)
                   : std::fopen(name.c_str(), "wb");
    if (out.file == nullptr) stop(describe("cannot create", name, errno));
    return out;
}

// Stops with `message`, the temporary file removed.
[[noreturn]] void abandon(const Output& out, const std::string& message) {
    std::error_code ec;
    if (!out.temp.empty()) fs::remove(out.temp, ec);
    g_pendingTemp[0] = '\0';
    stop(message);
}

void convertFile(std::FILE* in, const std::string& inName, const std::string& outField, int step) {
    const Output out = createOutput(std::string(thinout::withoutTrailingBlanks(outField)), inName);
    const thinout::Outcome outcome = thinout::convert(in, out.file, step);
    const bool closed = std::fclose(out.file) == 0;
    const int closeError = errno;
    if (outcome.fault == thinout::Fault::read)
        abandon(out, describe("cannot read", inName, outcome.error));
    if (outcome.fault == thinout::Fault::write || !closed)
        abandon(out, describe("cannot write", out.name,
                              outcome.error != 0 ? outcome.error : closeError));
    if (out.temp.empty()) return;
    // The new file keeps the permissions of the one it replaces.
    std::error_code ec;
    const fs::file_status old = fs::status(out.target, ec);
    ec.clear();  // no earlier file: nothing to keep
    if (fs::is_regular_file(old)) fs::permissions(out.temp, old.permissions(), ec);
    if (!ec) fs::rename(out.temp, out.target, ec);
    if (ec) abandon(out, describe("cannot replace", out.name, ec.value()));
    g_pendingTemp[0] = '\0';
}

}  // namespace

int main() {
    guardTemporaryFile();
    for (;;) {
        prompt(" File name (xyz.mv or xyz.ppb:");
        const std::string name = thinout::fileNameField(readConsoleLine());
        const int step = askStep();
        if (!thinout::hasDataExtension(name)) continue;
        const std::string inName(thinout::withoutTrailingBlanks(name));
        std::FILE* in = openInput(inName);
        if (in == nullptr) continue;
        const std::string outField = thinout::outputNameField(name);
        convertFile(in, inName, outField, step);
        std::printf("\n Converted file:   %s\n\n", outField.c_str());
        std::fclose(in);
        return EXIT_SUCCESS;
    }
}
