// Timing commands as whole processes for the benchmarks: started alike through the shell, in
// wall time and in processor time (the steadier figure on a shared machine), with the load
// average to print beside the figures.
#pragma once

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

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Run {
    double wallMs = 0, cpuMs = 0;  // cpu: user and system time of the command and its children
};

// Runs `command` through the shell in `dir` with its output discarded; ends the benchmark when
// the command fails.
inline Run timeRun(const std::filesystem::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::perror("bench");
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
        std::fprintf(stderr, "bench: \"%s\" failed\n", command.c_str());
        std::exit(EXIT_FAILURE);
    }
    return run;
}

// The machine's load average over the last minute, as the kernel counts it.
inline std::string loadAverage() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    char text[64] = "?";
    if (f != nullptr) {
        if (std::fscanf(f, "%63s", text) != 1) std::strcpy(text, "?");
        std::fclose(f);
    }
    return text;
}

inline double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline double medianOf(const std::vector<Run>& runs, double Run::*figure) {
    std::vector<double> t;
    for (const Run& r : runs) t.push_back(r.*figure);
    return median(t);
}

// A table row: the medians of `runs` and their ratios to those of `baseline`.
inline void printRow(const char* name, const std::vector<Run>& runs,
                     const std::vector<Run>& baseline) {
    const double wall = medianOf(runs, &Run::wallMs), cpu = medianOf(runs, &Run::cpuMs);
    std::printf("%-34s %9.1f %9.2f %9.1f %9.2f\n", name, wall,
                wall / medianOf(baseline, &Run::wallMs), cpu,
                cpu / medianOf(baseline, &Run::cpuMs));
}

}  // namespace bench
