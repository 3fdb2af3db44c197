#include "instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "lamp_block.h"
#include "logger_type.h"

namespace sim {
namespace {

constexpr size_t kMaxCommand = 4096;  // longer command lines are cut; nothing real sends them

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
    return {prefix, prefixAllowance + qv::kLampBlockLength * 4 + 60 - 36 * loggerAllowance};
}

std::string lampBlock(const char* tag, double firstMv, double secondMv) {
    // The first reading's high part has 3 digits; the second's must keep h * 65536 + l in 32 bits.
    long first = countsOf(firstMv, 999L * 65536 + 65535);
    long second = countsOf(secondMv, 32767L * 65536 + 65535);
    char buf[64];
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

std::string Instrument::measurementLine() {
    if (settings_.fault) return std::string(kFaultLine) + "\r\n";
    Framing f = framingOf(settings_.loggerType);
    std::string line;
    if (f.prefixLength == 1) {
        line = "M";
    } else if (f.prefixLength == 20) {
        // The Tavolex logger's time stamp.
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char ts[32];
        std::strftime(ts, sizeof ts, "%d/%m/%Y %H:%M:%S ", &tm);
        line = ts;
        line.resize(20, ' ');
    }
    std::normal_distribution<double> noise(0.0, settings_.noiseMv > 0 ? settings_.noiseMv : 1.0);
    double drift = settings_.driftMvPerLine * static_cast<double>(lines_);
    static const char* tags[] = {"L1", "L2", "L3", "L4", "L5"};
    int blocks = settings_.longLine ? 5 : 4;
    for (int q = 0; q < blocks; ++q) {
        double dark = 250.0 + 25.0 * q;  // the lamp-off reading
        double net = q < 4 ? settings_.signalsMv[q] + drift : 0.0;
        if (settings_.noiseMv > 0 && q < 4) net += noise(rng_);
        line += lampBlock(tags[q], dark, dark + net);
    }
    // Baseline, battery, temperature and conductivity follow the lamp blocks.
    char rest[128];
    std::snprintf(rest, sizeof rest, " B%7.2f V%5.2f T%5.1f C%7.1f", 251.37, 12.42, 18.6, 0.0);
    int restLength = f.lineLength - f.prefixLength - 88;
    std::string tail(rest);
    tail.resize(static_cast<size_t>(std::max(restLength, 0)), ' ');
    line += tail;
    line.append(static_cast<size_t>(std::max(settings_.extraChars, 0)), 'x');
    ++lines_;
    return line + "\r\n";
}

std::string Instrument::receive(char byte) {
    if (byte == '\r' || byte == '\n') {
        std::string line = std::move(line_);
        line_.clear();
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
    if (settings_.scriptedReplies.count(line)) return answer(line, {});
    std::string t = trim(line);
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
        if (lines == settings_.stopAfterLines) return reply;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (every > 0 && (lines + 1) % every == 0) text.insert(text.size() / 2, "\x13\x11");
        reply += replyBlock(text);
    }
    return reply + replyBlock("EOF");
}

}  // namespace sim
