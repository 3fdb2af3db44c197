/*
 * Plays the fluorometer one received byte at a time and returns the answer bytes. receive()
 * gathers a command line up to CR or LF, while an O at the start of a line is answered at once
 * with a measurement line; command() then picks fetch, removal or mere recording. A scripted reply
 * replaces the usual answer and skips the work behind it. Drift and noise depend on how many lines
 * were made before. Nothing here locks, so a caller with several threads must serialise its calls.
 */
#include "simulator/instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "common/lamp_block.h"
#include "common/logger_type.h"

namespace sim {
namespace {

constexpr size_t kMaxCommand = 4096;  // longer command lines are cut; nothing real sends them

// Rounds to the nearest count and pins it to 0 through maxCounts, so a negative voltage reads 0
// and the fields printed from it keep their width.
long countsOf(double mv, long maxCounts) {
    double c = std::llround(mv / qv::kMillivoltsPerCount);
    return static_cast<long>(std::clamp(c, 0.0, static_cast<double>(maxCounts)));
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

Framing framingOf(int loggerType) {
    // Prefix length, prefix allowance and logger allowance by logger type; the shorter accepted
    // length is prefix allowance + 22 * 4 + 60 - 36 * logger allowance.
    int prefix = 0, prefixAllowance = 0, loggerAllowance = 1;
    if (loggerType == qv::kWithDatalogger) {
        loggerAllowance = 0;
    } else if (loggerType == qv::kNoDatalogger) {
        prefix = 1;
    } else if (loggerType == qv::kTavolexLogger) {
        prefix = 20;
        prefixAllowance = 19;
    }
    // With 22-character blocks this gives 88 + 60 = 148 for type 0, 88 + 60 - 36 = 112 for type 1
    // and 19 + 88 + 60 - 36 = 131 for type 2. Any other type gets no prefix and 112.
    return {prefix, prefixAllowance + qv::kLampBlockLength * 4 + 60 - 36 * loggerAllowance};
}

std::string lampBlock(const char* tag, double firstMv, double secondMv) {
    // The first reading's high part has 3 digits; the second's must keep h * 65536 + l in 32 bits.
    long first = countsOf(firstMv, 999L * 65536 + 65535);
    long second = countsOf(secondMv, 32767L * 65536 + 65535);
    char buf[64];
    // Each count is split at 65536: 70000 prints as high part 1 and low part 4464. The field
    // widths 2, 3, 6, 5 and 6 add up to 22.
    std::snprintf(buf, sizeof buf, "%2.2s%3ld%6ld%5ld%6ld", tag, first / 65536, first % 65536,
                  second / 65536, second % 65536);
    return buf;
}

std::string replyBlock(std::string_view text) {
    std::string b = "\r";
    b += text;
    b += "\r\n";
    return b;
}

Instrument::Instrument(Settings settings) : settings_(std::move(settings)), rng_(settings_.seed) {}

std::chrono::system_clock::time_point Instrument::clock() const {
    const auto now =
        settings_.systemClock ? settings_.systemClock() : std::chrono::system_clock::now();
    return now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                     std::chrono::duration<double>(settings_.clockOffsetSeconds));
}

namespace {

// A supply or conductivity reading "%5ld%6ld" of `count`.
std::string reading(long count) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5ld%6ld", count / 65536, count % 65536);
    return buf;
}

std::string readingOfMillivolts(double mv) { return reading(countsOf(mv, 32767L * 65536 + 65535)); }

std::tm brokenDown(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

std::string Instrument::measurementLine() {
    // A fault line leaves before the line count and the generator move, so drift and noise later
    // resume where they were.
    if (settings_.fault) return std::string(kFaultLine) + "\r\n";
    const Framing f = framingOf(settings_.loggerType);
    const std::tm now = brokenDown(clock());
    char text[64];
    std::string line;
    if (f.prefixLength == 1) {
        line = "M";
    } else if (f.prefixLength == 20) {
        // The Tavolex export's time stamp, read from character 2.
        std::snprintf(text, sizeof text, "T1%02d/%02d/%02d %02d:%02d:%02d ", now.tm_year % 100,
                      now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
        line = text;
    }
    // The distribution needs a positive deviation; 1.0 only fills that place when noise is off,
    // and nothing is drawn from it then.
    std::normal_distribution<double> noise(0.0, settings_.noiseMv > 0 ? settings_.noiseMv : 1.0);
    // lines_ goes up after the line is built, so the first line has no drift and at 2 mV a line
    // the third has 4 mV.
    double drift = settings_.driftMvPerLine * static_cast<double>(lines_);
    static const char* tags[] = {"L1", "L2", "L3", "L4"};
    for (int q = 0; q < 4; ++q) {
        double dark = 250.0 + 25.0 * q;  // the lamp-off reading
        double net = settings_.signalsMv[static_cast<size_t>(q)] + drift;
        if (settings_.noiseMv > 0) net += noise(rng_);
        line += lampBlock(tags[q], dark, dark + net);
    }
    // The battery channel reads 1076.8 mV for 6.53 V.
    line += readingOfMillivolts(settings_.batteryVolts * 1076.8 / 6.53);
    line += readingOfMillivolts(settings_.temperature * 10.0);
    if (settings_.longLine)
        for (long r : settings_.conductivityReadings) line += reading(std::clamp(r, 0L, 999999L));
    // Four lamp blocks and the supply pair make 110 characters, and the 38 of the tail bring the
    // line to 148.
    if (settings_.loggerType == qv::kWithDatalogger) {
        // The card record's tail: R flag at 1, check character at 7, time stamp at 19 to 30.
        std::string tail(38, ' ');
        tail[1] = settings_.rFlag;
        tail[7] = '1';
        std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", now.tm_year % 100,
                      now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
        tail.replace(19, 12, text);
        line += tail;
    } else {
        // The R flag ends the line.
        const size_t length =
            static_cast<size_t>(f.lineLength) + (settings_.longLine ? qv::kLampBlockLength : 0);
        // Can only add blanks, and leaves one place for the flag. Type 1 has 1 + 88 + 22 = 111
        // characters here, so the flag makes 112.
        line.resize(std::max(line.size() + 1, length) - 1, ' ');
        line += settings_.rFlag;
    }
    line.append(static_cast<size_t>(std::max(settings_.extraChars, 0)), 'x');
    ++lines_;
    return line + "\r\n";
}

std::string Instrument::receive(char byte) {
    if (byte == '\r' || byte == '\n') {
        std::string line = std::move(line_);
        line_.clear();
        // The LF of a CR LF pair arrives with nothing gathered and ends here, so the pair counts
        // as one line end.
        if (trim(line).empty()) return {};
        return command(line);
    }
    // XON/XOFF and other control bytes from the line discipline are not part of any command.
    if (static_cast<unsigned char>(byte) < 0x20) return {};
    if (byte == 'O' && line_.empty()) {
        log_.push_back("O");
        return answer("O", settings_.scriptedReplies.count("O") ? "" : measurementLine());
    }
    if (line_.size() < kMaxCommand) line_ += byte;
    return {};
}

std::string Instrument::answer(const std::string& request, std::string usual) {
    auto it = settings_.scriptedReplies.find(request);
    return it == settings_.scriptedReplies.end() ? usual : it->second;
}

std::string Instrument::command(const std::string& line) {
    log_.push_back(line);
    // Scripted keys must match the line as received, blanks included; the built-in commands below
    // match the trimmed text.
    if (settings_.scriptedReplies.count(line)) return answer(line, {});
    std::string t = trim(line);
    // A name must be set off by a blank, so "up -cx" is no fetch; a bare "up -c" fetches an empty
    // name and gets "?".
    if (t.rfind("up -c", 0) == 0 && (t.size() == 5 || t[5] == ' ')) return fetch(trim(t.substr(5)));
    if (t.rfind("rm ", 0) == 0) {
        std::filesystem::path path;
        std::error_code ec;
        if (servedPath(trim(t.substr(3)), path)) std::filesystem::remove(path, ec);
        return {};
    }
    if (t == "uc" || t == "zc" || t.rfind("rs0=", 0) == 0) recorded_.push_back(t);
    return {};
}

// The path may be filled in even when the result is false, as for a plain name with no regular
// file behind it, so callers must go by the result.
bool Instrument::servedPath(const std::string& name, std::filesystem::path& path) const {
    // Only plain names of files in the served folder.
    if (settings_.serveDir.empty() || name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos)
        return false;
    path = settings_.serveDir / name;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string Instrument::fetch(const std::string& name) {
    std::string reply =
        replyBlock("up -c " + (settings_.echoName.empty() ? name : settings_.echoName));
    std::filesystem::path path;
    std::ifstream in;
    if (servedPath(name, path)) in.open(path, std::ios::binary);
    if (!in.is_open()) return reply + replyBlock("?");
    std::string text;
    const int every = settings_.xoffXonEveryLines;
    for (int lines = 0; std::getline(in, text); ++lines) {
        // Tested before the line is added: for a longer file 2 sends the echo and two lines, 0 the
        // echo alone, and a negative number never matches.
        if (lines == settings_.stopAfterLines) return reply;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (every > 0 && (lines + 1) % every == 0) text.insert(text.size() / 2, "\x13\x11");
        reply += replyBlock(text);
    }
    return reply + replyBlock("EOF");
}

}  // namespace sim
