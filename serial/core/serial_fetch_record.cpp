/*
 * Remembers in a small text file, for each name, whether its last fetch came whole, and words the
 * warning shown before a deletion. A finished capture goes through recordedReason() to
 * recordFetch(), which reads the old record, swaps the entry for that name and replaces the file.
 * Later lastFetchWarning() looks the name up through lastFetch(). Both directions share
 * readLines() and entryOf(), so a change to the line format has to suit reading and writing alike.
 */
#include "serial/core/serial_fetch_record.h"

#include <optional>
#include <vector>

#include "common/com/file_lock.h"

namespace serial {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWhole = "whole";
constexpr std::string_view kIncomplete = "incomplete";
constexpr std::string_view kHeading =
    "# The last fetch of each file from the instrument, as the serial terminal and qorvent "
    "fetch made it";
// Far more than any campaign's names; a larger file is none of ours.
constexpr size_t kRecordLimit = 4 << 20;

// The views point into the line given to entryOf(), which must outlive the entry.
struct Entry {
    std::string_view state, name, reason;
};

// "state<TAB>name[<TAB>reason]"; nothing for a comment or a line of another shape.
std::optional<Entry> entryOf(std::string_view line) {
    if (line.empty() || line.front() == '#') return std::nullopt;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    Entry e{line.substr(0, tab), line.substr(tab + 1), {}};
    if (const size_t second = e.name.find('\t'); second != std::string_view::npos) {
        // The reason is cut off before the name is shortened, as both come from the same view.
        // "incomplete<TAB>data.txt<TAB>no answer" first gives the name "data.txt<TAB>no answer",
        // then splits it at its tab.
        e.reason = e.name.substr(second + 1);
        e.name = e.name.substr(0, second);
    }
    if (e.state != kWhole && e.state != kIncomplete) return std::nullopt;
    return e;
}

// The record's lines, without their line ends; empty when there is no record yet.
qv::FileResult readLines(const fs::path& path, std::vector<std::string>& lines) {
    std::error_code ec;
    // Looks at the link itself, so a link whose target is gone goes on to the read instead of
    // passing for "no record yet".
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    std::string text;
    if (qv::FileResult read = qv::readFileStart(path, kRecordLimit, text); !read) return read;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // recordFetch() ends lines with CR LF; a CR left on would become part of the name in a
        // "whole" entry, and no lookup would match it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return {};
}

// A reason on one line of the record.
std::string oneLine(std::string_view text) {
    std::string out(text);
    // A line end kept in the reason would split the entry in two when it is read back.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
}

}  // namespace

LastFetch lastFetch(const fs::path& folder, std::string_view name) {
    LastFetch last;
    std::vector<std::string> lines;
    if (const qv::FileResult read = readLines(folder / kFetchRecordName, lines); !read) {
        last.problem = read.error;
        return last;
    }
    // Runs to the end, so the last of several entries for a name counts.
    for (const std::string& line : lines) {
        const auto e = entryOf(line);
        if (!e || e->name != name) continue;
        last.known = true;
        last.whole = e->state == kWhole;
        last.reason = e->reason;
    }
    return last;
}

qv::FileResult recordFetch(const fs::path& folder, std::string_view name,
                           std::string_view incompleteReason) {
    const fs::path path = folder / kFetchRecordName;
    // Held from the read to the replacement. Otherwise two programs could both read the old
    // record, and the later write would drop the other's entry.
    const com::FileLock lock(path);
    if (!lock.held()) return {"another program keeps " + path.string() + " locked"};
    std::vector<std::string> lines;
    // A record that cannot be read is left alone, since writing a new one would lose its entries.
    if (qv::FileResult read = readLines(path, lines); !read) return read;
    std::string out;
    out += kHeading;
    out += "\r\n";
    for (const std::string& line : lines) {
        if (line == kHeading) continue;
        // Only the old entry for this name goes; lines that entryOf() does not recognise are
        // carried over.
        if (const auto e = entryOf(line); e && e->name == name) continue;
        out += line + "\r\n";
    }
    out += incompleteReason.empty() ? std::string(kWhole) + "\t" + std::string(name)
                                    : std::string(kIncomplete) + "\t" + std::string(name) + "\t" +
                                          oneLine(incompleteReason);
    out += "\r\n";
    return qv::replaceFile(path, out);
}

std::string recordedReason(const CaptureOutcome& got, std::string_view nothingSaved) {
    // Comes first because even a reply that arrived whole is no copy if nothing was saved.
    if (!nothingSaved.empty()) return "nothing of it was saved: " + std::string(nothingSaved);
    if (!got.reason.empty()) return got.reason;
    // The "?" answer is a complete reply with an empty reason, so without this line it would be
    // recorded as a whole fetch.
    if (got.result.noSuchFile) return "the instrument had no such file";
    return {};
}

std::string lastFetchWarning(const fs::path& folder, std::string_view name) {
    const std::string shown = name.empty() ? "the empty name" : std::string(name);
    const LastFetch last = lastFetch(folder, name);
    // Must precede the test of `known`, which is false here too and would claim that no fetch is
    // on record.
    if (!last.problem.empty())
        return "whether the last fetch of " + shown + " came whole is not known: " + last.problem;
    if (!last.known) return "no fetch of " + shown + " is on record beside this program";
    if (!last.whole) return "the last fetch of " + shown + " is incomplete: " + last.reason;
    return {};
}

}  // namespace serial
