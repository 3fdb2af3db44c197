// Times thinout on a data file of 120000 records, with steps 1 and 10, beside `cp` of the
// same file in the same run. Every program is started the same way (fork and exec, no shell),
// so the figures compare like with like. Usage: thinout_bench [repetitions]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 120000;

// Builds the whole file in memory and writes it with CRLF line ends. Values derive from the record
// number alone, so every run gets identical input.
void writeDataFile(const fs::path& path) {
    std::string text;
    // Each record takes 103 characters plus CRLF, 105 bytes; the 3 covers the heading lines, so
    // appending does not reallocate.
    text.reserve(static_cast<std::size_t>(kRecords + 3) * 105);
    text += std::string(27, ' ') + "QORVENT Fluorometer   A12 -   Signals in mV\r\n";
    text += std::string(27, ' ') + std::string(43, '-') + "\r\n";
    text +=
        "    #  Time             R  Tracer 1  Tracer 2  Tracer 3 Turbidity  Baseline Battery V"
        "     T    Conductiv\r\n";
    char line[200];
    for (int m = 1; m <= kRecords; ++m) {
        // The columns add up to exactly 103 characters, which the append below relies on. The
        // modulo keeps the number within five digits (record 100000 prints as 0), and m * 0.01
        // peaks at 1200.00, just filling its 7 columns. Record 3661 gets the time 01:01:01.
        std::snprintf(line, sizeof line,
                      "%5d %02d/%02d/%02d-%02d:%02d:%02d %1d %7.2f%10.2f%10.2f%10.2f%10.2f%10.2f"
                      "%10.2f%10.3f",
                      m % 100000, 17, 1 + m % 12, 1 + m % 28, m / 3600 % 24, m / 60 % 60, m % 60,
                      m % 2, m * 0.01, 1.5 * (m % 1000), -2.25, 300.0 + m % 50, 12.5, 12.1, 18.7,
                      0.001 * (m % 997));
        text.append(line, 103);
        text += "\r\n";
    }
    // The temporary stream closes at the end of this statement, so the data is flushed before a
    // child opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

// Runs `argv` in `dir` with stdin from `input` (or /dev/null) and stdout to /dev/null;
// returns the wall time in milliseconds.
double timeRun(const fs::path& dir, const std::vector<std::string>& argv, const fs::path& input) {
    // These pointers borrow the strings in `argv`, which must outlive the exec. The null entry
    // ends the list, as execv requires.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened before chdir, so a relative `input` would resolve against the parent's directory.
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(dir.c_str()) != 0) {
            // _exit skips the stdio buffers and exit handlers inherited from the parent; 127
            // reaches the parent as a failed run.
            _exit(127);
        }
        // Returns only on failure. There is no PATH search, and a relative program path is looked
        // up in `dir`.
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto stop = std::chrono::steady_clock::now();
    // Death by a signal counts as failure too, and one failed run ends the benchmark, so no bad
    // time enters the figures.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "thinout_bench: %s failed\n", argv[0].c_str());
        std::exit(EXIT_FAILURE);
    }
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

struct Figures {
    double best;
    double median;
};

// Takes a copy to sort and needs at least one time. With an even count the median is the upper
// middle value: of 4 times, the third smallest.
Figures summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0, which is raised to 1, so `summarise` never gets an empty
    // list.
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const fs::path dir = fs::temp_directory_path() / ("thinout-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    writeDataFile(dir / "data.mv");
    // Becomes the program's standard input: the data file's name, relative to `dir`, then the
    // step.
    std::ofstream(dir / "step1") << "data.mv\n1\n";
    std::ofstream(dir / "step10") << "data.mv\n10\n";

    const std::vector<std::string> copy = {"/bin/cp", "data.mv", "copy.mv"};
    const std::vector<std::string> thin = {THINOUT_PROGRAM};
    std::vector<double> tCopy, tStep1, tStep10;
    for (int i = 0; i < reps; ++i) {  // interleaved, so a slow spell hits all three alike
        tCopy.push_back(timeRun(dir, copy, {}));
        tStep1.push_back(timeRun(dir, thin, dir / "step1"));
        tStep10.push_back(timeRun(dir, thin, dir / "step10"));
    }

    const auto size = fs::file_size(dir / "data.mv");
    std::printf("input: %d records, %ju bytes; %d repetitions (best / median, ms)\n", kRecords,
                static_cast<std::uintmax_t>(size), reps);
    // Computed first because its median divides every row: cp shows x1.00, and 30 ms against 20 ms
    // shows x1.50.
    const Figures c = summarise(tCopy);
    const struct {
        const char* name;
        Figures f;
    } rows[] = {
        {"cp", c}, {"thinout n=1", summarise(tStep1)}, {"thinout n=10", summarise(tStep10)}};
    for (const auto& row : rows) {
        std::printf("%-14s %8.2f %8.2f   x%.2f of cp (median)\n", row.name, row.f.best,
                    row.f.median, row.f.median / c.median);
    }
    fs::remove_all(dir);
    return 0;
}
