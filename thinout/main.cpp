// thinout: thins a data file out. Asks for the file name and the step n, keeps the three
// header lines and every n-th record, and writes the result next to the input with "1"
// before the extension.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Creating the output must not empty the input, as it would through a link of that name.
std::FILE* createOutput(const std::string& name, const std::string& input) {
    std::error_code ec;
    if (fs::equivalent(name, input, ec)) stop(name + " is the input file itself");
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (out == nullptr) stop(describe("cannot create", name, errno));
    return out;
}

void convertFile(std::FILE* in, const std::string& inName, const std::string& outField, int step) {
    const std::string outName(thinout::withoutTrailingBlanks(outField));
    std::FILE* out = createOutput(outName, inName);
    const thinout::Outcome outcome = thinout::convert(in, out, step);
    const bool closed = std::fclose(out) == 0;
    if (outcome.fault == thinout::Fault::read) stop(describe("cannot read", inName, outcome.error));
    if (outcome.fault == thinout::Fault::write || !closed) {
        stop(describe("cannot write", outName, outcome.error != 0 ? outcome.error : errno));
    }
}

}  // namespace

int main() {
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
