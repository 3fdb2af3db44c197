// The simulated field fluorometer's side of the serial dialogue, as pure byte-in, bytes-out
// logic: measurement lines on request "O", file fetch "up -c NAME", and the log-deletion
// commands. PtySimulator puts it on a pseudo-terminal.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Settings {
    // Logger type of the calibration file: selects the measurement line's framing.
    int loggerType = 0;
    // Net signal of each lamp, mV.
    std::array<double, 4> signalsMv{150.0, 90.0, 45.0, 300.0};
    // Standard deviation of the noise added to each net signal, mV.
    double noiseMv = 0.0;
    // Added to every net signal after each line, mV (a probe that has not settled yet).
    double driftMvPerLine = 0.0;
    // What follows the lamp blocks, as a logger record holds it: the battery in V, the
    // temperature in degrees (the temperature channel reads 10 mV a degree), the two
    // conductivity readings (the record's conductivity is the second over the first) and the
    // R flag character.
    double batteryVolts = 12.42;
    double temperature = 18.6;
    std::array<long, 2> conductivityReadings{1000, 450};
    char rFlag = ' ';
    // Send the longer accepted length: the conductivity block after the supply block.
    bool longLine = false;
    // The instrument's clock, where its line carries a time stamp (logger types 0 and 2): this
    // many seconds ahead of the system's clock (behind when negative).
    double clockOffsetSeconds = 0.0;
    // The system's clock, for tests that need the lines of a fixed moment; empty: the real one.
    std::function<std::chrono::system_clock::time_point()> systemClock;
    // Extra characters after the line's usual end (a line of a length no tool accepts).
    int extraChars = 0;
    // Answer every request with the 13-character hardware-fault line.
    bool fault = false;
    // Folder of the files served by "up -c" and removed by "rm"; empty: no files.
    std::filesystem::path serveDir;
    // Line speed that output is paced at (10 bits a byte); 0 sends at once.
    int baud = 9600;
    // Scripted replies: the exact bytes sent in answer to a request or command, keyed as the log
    // shows it ("O", "up -c data.txt"), in place of the usual answer. For reply shapes a real
    // instrument may send but the simulated one does not make on its own.
    std::map<std::string, std::string> scriptedReplies;
    // A fetch's reply ends after this many lines of the file, without "EOF": the instrument
    // stops mid-file. Negative: never.
    int stopAfterLines = -1;
    // An XOFF and an XON in the middle of every this many lines of a fetched file (flow
    // control a terminal must take out of the data). 0: none.
    int xoffXonEveryLines = 0;
    // The echo of a fetch names this file instead of the one asked for. Empty: the name asked.
    std::string echoName;
    // Output pauses this long once, after this many line ends of an answer (the echo's
    // included): a reply that stalls mid-way. Negative: no pause.
    int pauseAfterLines = -1;
    double pauseSeconds = 0.0;
    unsigned seed = 1;
};

// Framing of a measurement line for a logger type: characters before the first lamp block, and
// the length of the line without its line end (the shorter accepted length). The line is the
// logger record of that type: for 0 a card record (lamp blocks, supply block, the tail with the
// R flag, check character and time stamp), for 1 one character, the blocks and the R flag, for 2
// the Tavolex export's time stamp, the blocks and one character; the longer length holds the
// conductivity block after the supply block.
struct Framing {
    int prefixLength;
    int lineLength;
};
Framing framingOf(int loggerType);

// One 22-character lamp block "%2s%3ld%6ld%5ld%6ld": tag, then both readings (mV) as
// high and low 16-bit parts of their counts.
std::string lampBlock(const char* tag, double firstMv, double secondMv);

// The hardware-fault line (13 characters, without its line end).
inline constexpr std::string_view kFaultLine = "CF card error";

// Framing of the file fetch's reply: every block is CR, text, CR LF. A terminal that reads
// blocks up to LF and drops each block's first and last byte keeps the text exactly.
std::string replyBlock(std::string_view text);

class Instrument {
  public:
    explicit Instrument(Settings settings = {});

    // Takes one byte from the line and returns what the instrument sends in answer.
    std::string receive(char byte);

    // The next measurement line, with its CR LF.
    std::string measurementLine();

    // The instrument's clock now: the system's moved on by the clock offset.
    std::chrono::system_clock::time_point clock() const;

    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }

    // Every request and command received, in order: "O" for a measurement request, else the
    // command line without its line end.
    const std::vector<std::string>& log() const { return log_; }

    // Commands that only change the instrument's logging ("uc", "zc", "rs0=...").
    const std::vector<std::string>& settingsCommands() const { return recorded_; }

  private:
    std::string answer(const std::string& request, std::string usual);
    std::string command(const std::string& line);
    std::string fetch(const std::string& name);
    bool servedPath(const std::string& name, std::filesystem::path& path) const;

    Settings settings_;
    std::mt19937 rng_;
    std::string line_;
    long lines_ = 0;
    std::vector<std::string> log_;
    std::vector<std::string> recorded_;
};

}  // namespace sim
