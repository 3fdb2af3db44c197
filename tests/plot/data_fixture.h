// Data files as flash writes them, made record by record: a level of about 100 mV on every
// tracer, ten seconds between records unless said otherwise (120000 records stay within
// December 2017).
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace plotfixtures {

inline const char* kHeader =
    "                           QORVENT Fluorometer   QV7 -   Signals in mV\r\n"
    "                           -------------------------------------------\r\n"
    "    #  Time             R  Tracer 1  Tracer 2  Tracer 3 Turbidity  Baseline Battery V     T"
    "    Conductiv\r\n";

// How a fixture's records are dated: how far apart, and whether day first, as a
// comma-separated export's data file is.
struct Dates {
    long secondsApart = 10;
    bool dayFirst = false;
};

// `records` records from 2017-12-14 08:00:00; record `spikeAt` (from 1; 0 for none) has
// `spike` mV on tracer 1.
inline void writeDataFile(const std::filesystem::path& path, int records, int spikeAt = 0,
                          double spike = 0, Dates dates = {}) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot create " + path.string());
    std::fputs(kHeader, out);
    for (int m = 1; m <= records; ++m) {
        const long t = 8 * 3600 + (m - 1) * dates.secondsApart;
        char time[64];
        const long day = 14 + t / 86400;
        std::snprintf(time, sizeof time, "%02ld/12/%02ld-%02ld:%02ld:%02ld",
                      dates.dayFirst ? day : 17, dates.dayFirst ? 17 : day, t / 3600 % 24,
                      t / 60 % 60, t % 60);
        const double tracer1 = m == spikeAt ? spike : 100.0 + (m % 7) * 0.5;
        char line[256];
        const int n = std::snprintf(
            line, sizeof line, "%5d %16s %1d %7.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.3f", m,
            time, 0, tracer1, 101.0, 102.0, 103.0, 40.0, 12.3, 18.5, 0.45);
        std::fwrite(line, 1, static_cast<size_t>(n < 103 ? n : 103), out);
        std::fputs("\r\n", out);
    }
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace plotfixtures
