// Times `qorvent plot` (PNG and SVG) on a full card's data file, 120000 records, beside
// thinout n = 1 on the same file, which also reads it whole; both as whole processes started
// alike, interleaved, in wall time and in processor time (the steadier figure on a shared
// machine; the load average is printed with the figures). Also the reader and the reduction
// in-process, to show where the time goes. Usage: plot_bench [repetitions]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "datafile_reader.h"
#include "reduction.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Run {
    double wallMs = 0, cpuMs = 0;  // cpu: user and system time of the command and its children
};

// Runs `command` through the shell in `dir` with its output discarded.
Run timeRun(const fs::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::perror("plot_bench");
        std::exit(EXIT_FAILURE);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.wallMs = msSince(start);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "plot_bench: \"%s\" failed\n", command.c_str());
        std::exit(EXIT_FAILURE);
    }
    return run;
}

// The machine's load average over the last minute, as the kernel counts it.
std::string loadAverage() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    char text[64] = "?";
    if (f != nullptr) {
        if (std::fscanf(f, "%63s", text) != 1) std::strcpy(text, "?");
        std::fclose(f);
    }
    return text;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const fs::path dir = fs::temp_directory_path() / ("plot-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    plotfixtures::writeDataFile(dir / "card.mv", 120000, 60000, 2000);

    // The shell's own start is in every figure alike.
    const std::string thinout = "printf 'card.mv\\n1\\n' | '" THINOUT_PROGRAM "'";
    const std::string pngPlot = "'" QORVENT_PROGRAM "' plot card.mv -o card.png";
    const std::string svgPlot = "'" QORVENT_PROGRAM "' plot card.mv -o card.svg";
    const std::string loadBefore = loadAverage();
    std::vector<Run> thin, png, svg;
    std::vector<double> tRead, tReduce;
    for (int i = 0; i < reps; ++i) {
        thin.push_back(timeRun(dir, thinout));
        png.push_back(timeRun(dir, pngPlot));
        svg.push_back(timeRun(dir, svgPlot));
        auto start = Clock::now();
        const auto read = plot::readDataFile(dir / "card.mv");
        tRead.push_back(msSince(start));
        start = Clock::now();
        size_t points = 0;
        for (plot::Column c : plot::defaultColumns())
            points += plot::reduce(
                          read.file->time, (*read.file)[c],
                          {double(read.file->time.front()), double(read.file->time.back()), 1200})
                          .size();
        tReduce.push_back(msSince(start));
        if (points == 0) return EXIT_FAILURE;
    }
    std::printf(
        "data file: 120000 records, %ju bytes; %d repetitions, medians; load average "
        "%s before, %s after\n",
        static_cast<std::uintmax_t>(fs::file_size(dir / "card.mv")), reps, loadBefore.c_str(),
        loadAverage().c_str());
    const auto medianOf = [](const std::vector<Run>& runs, double Run::*figure) {
        std::vector<double> t;
        for (const Run& r : runs) t.push_back(r.*figure);
        return median(t);
    };
    std::printf("%-26s %9s %9s %9s %9s\n", "", "wall ms", "x thinout", "cpu ms", "x thinout");
    const auto row = [&](const char* name, const std::vector<Run>& runs) {
        const double wall = medianOf(runs, &Run::wallMs), cpu = medianOf(runs, &Run::cpuMs);
        std::printf("%-26s %9.1f %9.2f %9.1f %9.2f\n", name, wall,
                    wall / medianOf(thin, &Run::wallMs), cpu, cpu / medianOf(thin, &Run::cpuMs));
    };
    row("thinout n=1", thin);
    row("qorvent plot -o card.png", png);
    row("qorvent plot -o card.svg", svg);
    std::printf("%-26s %9.1f   (in-process)\n", "read the data file", median(tRead));
    std::printf("%-26s %9.1f   (in-process, 4 columns)\n", "reduce to 1200 columns",
                median(tReduce));
    fs::remove_all(dir);
    return 0;
}
