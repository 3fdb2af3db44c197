// `qorvent calibration check FILE` and `qorvent calibration rewrite IN OUT`: what the
// calibrator reads from a calibration file and where its layout would be misread, and the file
// the calibrator's store would write right after reading it.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "calibrator/core/calibration_check.h"
#include "calibrator/core/calibrator_lines.h"
#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "common/calfile.h"
#include "common/calfile_reader.h"
#include "common/logger_type.h"
#include "common/path_text.h"
#include "common/system.h"

namespace {

namespace fs = std::filesystem;

// A text of the file as it is, or quoted with its unprintable bytes as \xNN.
std::string shown(const std::string& text) {
    // The text counts as printable when quoting did nothing but put a quote mark at each end; then
    // it is shown bare, otherwise the quoted form is shown.
    const std::string quoted = qv::quotedText(text, text.size());
    return quoted == "\"" + text + "\"" ? text : quoted;
}

// Everything the calibrator takes from the file, and what its reader could not read.
void printRead(const fs::path& path, const qv::CalibrationRead& read) {
    const qv::Calibration& cal = read.cal;
    std::printf("Calibration file: %s\n", qv::pathText(path).c_str());
    std::printf("Instrument:       %s\n", shown(cal.identifier).c_str());
    std::printf("%-34s %9s %9s %9s %9s\n", "Standards (mV):", "L1", "L2", "L3", "L4");
    for (int k = 0; k < qv::kStandards; ++k) {
        // A standard without a listed name has a null entry here, and the name read from the file
        // takes its place.
        const char* listed = qv::kListedStandardNames[k];
        const std::string name = listed ? listed : shown(cal.standardNames[k]);
        std::printf("  %-32s", name.c_str());
        // The first index of `lamp` is the lamp and the second the standard, so each printed row
        // walks the first index with the standard fixed.
        for (int n = 0; n < qv::kLamps; ++n)
            std::printf(" %9.2f", static_cast<double>(cal.lamp[n][k]));
        std::printf("\n");
    }
    for (int t = 0; t < qv::kTracers; ++t) {
        // Standard 0 belongs to no tracer: tracer index t takes the name of standard t + 1, and is
        // also shown to the user as t + 1.
        std::printf("Points of tracer %d (%s):", t + 1, shown(cal.standardNames[t + 1]).c_str());
        int points = 0;
        for (int row = 0; row < qv::kDecades; ++row) {
            // A stored value of exactly 0 stands for no point in that decade, so it is neither
            // printed nor counted.
            if (cal.curve[row][t] == 0.0f) continue;
            // The count of points printed so far also decides the separator: no comma before the
            // first point, one before each later point.
            std::printf("%s %s: %.2f", points ? "," : "", qv::kDecadeNames[row],
                        static_cast<double>(cal.curve[row][t]));
            ++points;
        }
        std::printf(points ? "\n" : " none\n");
    }
    const calibrator::LineFraming framing = calibrator::framingFor(cal.loggerType);
    // May be null for a logger type without a label; the print below then says "unknown".
    const char* label = qv::loggerLabel(cal.loggerType);
    std::printf("Serial port:      %d\n", cal.serialPort);
    std::printf("Lamps:            %d\n", cal.lampCount);
    std::printf(
        "Logger type:      %d (%s): lamp blocks from character %d, lines of %d or %d "
        "characters\n",
        cal.loggerType, label ? label : "unknown", framing.prefixLength, framing.shortLength(),
        framing.shortLength() + qv::kLampBlockLength);
    for (const std::string& kept : read.kept)
        std::printf("Not read, kept at its start value: %s\n", kept.c_str());
    for (const std::string& problem : read.problems) std::printf("Reader: %s\n", problem.c_str());
}

// Fills `text` with the file's bytes. On failure it has already told the user why, so the caller
// only has to return its exit status.
bool readText(const fs::path& path, std::string& text) {
    if (auto read = qv::readCalibrationBytes(path, text); !read) {
        cli::complain("calibration file: " + read.error);
        return false;
    }
    return true;
}

// "Line 14: ..." for a break of one line, its text alone for the file as a whole.
std::string located(int line, const std::string& text) {
    // Line numbers count from 1; 0 or less marks a finding about the file as a whole.
    return line > 0 ? "Line " + std::to_string(line) + ": " + text : text;
}

// Prints what was read before the breaks, so the user sees the values even of a file that fails. A
// break of any kind, not just a misreading one, gives the failure status.
int check(const fs::path& path) {
    std::string text;
    if (!readText(path, text)) return cli::kExitFailure;
    const qv::CalibrationRead read = qv::readCalibrationText(text);
    printRead(path, read);
    // Not const: storage faults are appended below, so that one list supplies the printed lines,
    // the count and the exit status. Breaks of a kind other than `misread` don't hold those faults
    // back, but a misread does, since the values would then be wrong already.
    auto breaks = calibrator::checkLayout(text);
    // What the layout lets through but the calibrator could not store (binary bytes in the
    // identifier, an out-of-range serial port, ...), once the layout itself is whole.
    if (breaks.empty() || std::all_of(breaks.begin(), breaks.end(), [](const auto& b) {
            return b.kind != calibrator::BreakKind::misread;
        }))
        for (const qv::CalibrationFault& f : qv::calibrationFaults(read.cal))
            breaks.push_back({f.line, f.reason + ": the calibrator cannot store it"});
    for (const auto& b : breaks) std::printf("%s\n", located(b.line, b.text).c_str());
    if (breaks.empty()) {
        std::printf("The file reads cleanly.\n");
        return cli::kExitDone;
    }
    std::printf("%zu problem%s: the calibrator would misread this file or warn about it.\n",
                breaks.size(), breaks.size() == 1 ? "" : "s");
    return cli::kExitFailure;
}

// "YYMMDD" as a date of this century, or nothing.
std::optional<qv::CalendarDate> parseDate(const std::string& text) {
    // Checking for exactly six digits first means the `std::stoi` calls below can neither throw
    // nor accept a sign or a blank.
    if (text.size() != 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int year = 2000 + std::stoi(text.substr(0, 2));
    const int month = std::stoi(text.substr(2, 2));
    const int day = std::stoi(text.substr(4, 2));
    // February has 29 here; the leap year test below turns the 29th away in other years.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it serves as an index: "241301" stops at month 13 and never
    // reaches kDays[12], which is past the end.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return std::nullopt;
    // Dividing by 4 is the whole leap year rule for 2000 to 2099, as 2000 itself was a leap year.
    // "240229" passes; "230229" gives 2023 % 4 = 3 and is refused.
    if (month == 2 && day == 29 && year % 4 != 0) return std::nullopt;
    return qv::CalendarDate{year, month, day};
}

qv::CalendarDate today() {
    // `std::tm` counts years from 1900 and months from 0, hence the two additions below.
    const std::tm tm = qv::sys::localTime(std::time(nullptr));
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// What the command line fills in for `rewrite`. The date stays as typed, so that `rewrite` can
// quote a bad one in its message.
struct RewriteOptions {
    fs::path in, out;
    std::optional<std::string> date;
    bool acceptChanges = false;
};

// The breaks of the file's layout of one kind, each as "Line N: ...".
std::vector<std::string> breaksOf(const std::vector<calibrator::LayoutBreak>& breaks,
                                  calibrator::BreakKind kind) {
    std::vector<std::string> found;
    for (const calibrator::LayoutBreak& b : breaks)
        if (b.kind == kind) found.push_back(located(b.line, b.text));
    return found;
}

// Where what the calibrator reads from a file differs from what the file says: the breaks of
// its layout that misread it, and the values its reader could not take.
std::vector<std::string> changesOnReading(const std::vector<calibrator::LayoutBreak>& breaks,
                                          const qv::CalibrationRead& read) {
    // Only breaks that alter what is read belong here; those of kind `change` are reported
    // separately by `rewrite` and don't need --accept-changes.
    std::vector<std::string> changes = breaksOf(breaks, calibrator::BreakKind::misread);
    // A cut file leaves dozens of values unread: the first few name where it goes wrong.
    constexpr size_t kNamed = 5;
    for (size_t i = 0; i < read.kept.size() && i < kNamed; ++i)
        changes.push_back("no value for " + read.kept[i] + ": written as its start value");
    // With 12 unread values, the first five are named and this line adds "and 7 more values, up to
    // the" last one. `back()` has an element to return, as the size is above five here.
    if (read.kept.size() > kNamed)
        changes.push_back("and " + std::to_string(read.kept.size() - kNamed) +
                          " more values, up to the " + read.kept.back() +
                          ", written as their start values");
    for (const std::string& problem : read.problems) changes.push_back(problem);
    return changes;
}

// Every check that can refuse comes before the one call that writes, so a refused run leaves OUT
// as it was.
int rewrite(const RewriteOptions& o) {
    qv::CalendarDate date = today();
    if (o.date) {
        const auto parsed = parseDate(*o.date);
        if (!parsed) {
            cli::complain("--date " + *o.date + " is not a date written YYMMDD");
            // A malformed option is a usage error, with a status of its own; the refusals below
            // concern the files and return the failure status.
            return cli::kExitUsage;
        }
        date = *parsed;
    }
    if (auto problem = cli::inputProblem(o.in, "calibration file")) {
        cli::complain(*problem);
        return cli::kExitFailure;
    }
    std::error_code ec;
    // Compares the files themselves, not the path texts, so another spelling of the path or a link
    // to IN is caught too. With `ec` passed, an OUT that doesn't exist yet gives false instead of
    // throwing, and the run goes on.
    if (fs::equivalent(o.in, o.out, ec)) {
        cli::complain(qv::pathText(o.out) + " is the input itself; write the new file elsewhere");
        return cli::kExitFailure;
    }
    std::string text;
    // Also hands back the text it read, so the layout check below judges the same bytes as the
    // values came from, without a second read.
    const qv::CalibrationRead read = qv::readCalibrationFile(o.in, &text);
    if (!read.error.empty()) {
        cli::complain(read.error);
        return cli::kExitFailure;
    }
    const std::string out = qv::pathText(o.out);
    const std::vector<calibrator::LayoutBreak> breaks = calibrator::checkLayout(text);
    const std::vector<std::string> changes = changesOnReading(breaks, read);
    // The list is printed with or without --accept-changes, and only its heading differs. The
    // refusal waits until after the faults below, so a user sees both before deciding to run
    // again.
    if (!changes.empty()) {
        cli::complain(
            qv::pathText(o.in) + " does not read as it stands; " +
            (o.acceptChanges ? "written as the calibrator reads it:" : "writing it would change:"));
        for (const std::string& change : changes) std::fprintf(stderr, "  %s\n", change.c_str());
    }
    // Tested ahead of --accept-changes and without regard to it: the flag can accept altered
    // values, but not values that would fail to read back.
    if (const auto faults = qv::calibrationFaults(read.cal); !faults.empty()) {
        cli::complain(out + " not written: what the calibrator reads from " + qv::pathText(o.in) +
                      " cannot be written so that every reader reads it back:");
        for (const qv::CalibrationFault& f : faults)
            std::fprintf(stderr, "  %s\n", f.text().c_str());
        return cli::kExitFailure;
    }
    if (!changes.empty() && !o.acceptChanges) {
        cli::complain(out + " not written; to write what the calibrator reads, with the " +
                      "changes above, run again with --accept-changes");
        return cli::kExitFailure;
    }
    // Read as the file says, written in the file's own layout (the later of two points in a
    // decade, points in order, no 0.00 point, nothing after the last line), as a store writes it.
    if (const auto laidOut = breaksOf(breaks, calibrator::BreakKind::change); !laidOut.empty()) {
        // For information only: the values are read as the file says, so the write goes ahead
        // without a flag.
        cli::complain(out + " differs from " + qv::pathText(o.in) +
                      " where a store writes the file in its own layout:");
        for (const std::string& change : laidOut) std::fprintf(stderr, "  %s\n", change.c_str());
    }
    // A lamp count out of range, like the gaps below, is only warned about and is written back
    // unchanged.
    if (!read.lampCountInRange())
        cli::complain("warning: the number of lamps must be 2 to 4; found " +
                      std::to_string(read.cal.lampCount) + ", written back as it is");
    for (int t : qv::tracersWithGaps(read.cal))
        cli::complain("tracer " + std::to_string(t + 1) + ": Missing concentration in between!");
    // The values come from the file as read; the date is the only thing supplied from outside it,
    // either today's or that of --date.
    if (auto written = qv::writeCalibration(o.out, read.cal, date); !written) {
        cli::complain(written.error);
        return cli::kExitFailure;
    }
    return cli::kExitDone;
}

}  // namespace

// The callbacks run when the command line is parsed, after this function has returned, so the
// caller's `exitCode` must still exist then.
void registerCalibration(CLI::App& app, int& exitCode) {
    CLI::App* calibration =
        app.add_subcommand("calibration", "Checks or rewrites a calibration file.");
    // Exactly one of `check` and `rewrite` has to be given; a bare `calibration` is refused by the
    // parser.
    calibration->require_subcommand(1);

    // Held by a shared pointer because the option writes into it and the callback reads it after
    // this function has ended; the copy captured by the callback keeps it alive.
    auto checked = std::make_shared<fs::path>();
    CLI::App* checkCmd = calibration->add_subcommand(
        "check", "Shows what the calibrator reads from FILE and every break of its layout.");
    checkCmd->footer(
        "Exit status 1 when the calibrator would misread the file or warn about it "
        "(missing or extra lines, names with blanks or over 14 characters, a lamp "
        "count outside 2 to 4, exponents outside -9 to -5, gaps between points).");
    checkCmd->add_option("FILE", *checked, "the calibration file")->required();
    checkCmd->callback([checked, &exitCode] { exitCode = check(*checked); });

    auto options = std::make_shared<RewriteOptions>();
    CLI::App* rewriteCmd = calibration->add_subcommand(
        "rewrite", "Reads IN as the calibrator does and writes OUT as its store would.");
    rewriteCmd->footer(
        "OUT is written through a temporary file; the gap warnings of a store go "
        "to standard error. When the calibrator would read IN otherwise than it says (a "
        "missing or extra line, a name with a blank or too long, a missing value), nothing is "
        "written and the changes are listed; --accept-changes writes what the calibrator "
        "reads. A file read as it says but not in the file's own layout (two points in one "
        "decade, of which the later counts; points out of order; a 0.00 point; lines after "
        "the last) is written in that layout, as a store writes it, each difference listed. "
        "What no reader could read back as meant (an empty name, an identifier with binary "
        "bytes, a serial port of -1) is never written.");
    rewriteCmd->add_option("IN", options->in, "the calibration file to read")->required();
    rewriteCmd->add_option("OUT", options->out, "the file to write, e.g. calibrat.new")->required();
    // Stays empty when not given, which `rewrite` takes as today.
    rewriteCmd->add_option("--date", options->date,
                           "the date of the \"Last calibration\" line, YYMMDD (default today)");
    rewriteCmd->add_flag("--accept-changes", options->acceptChanges,
                         "write what the calibrator reads from IN where that differs from "
                         "what IN says (the changes are listed)");
    // Captures the pointer by value, for the same lifetime reason as in `check`, and `exitCode` by
    // reference so that the result reaches the caller.
    rewriteCmd->callback([options, &exitCode] { exitCode = rewrite(*options); });
}
