/*
 * Turns the text of --dates into the reader's date order and words the warning about lines left
 * out of a data file.
 */
#include "cli/datafile_support.h"

#include "cli/cli_support.h"
#include "common/path_text.h"

namespace cli {

// The header's extern declaration gives this constant external linkage; without it a const at
// namespace scope would be local to this file.
const char* const kDatesHelp =
    "how the three date fields are read: ymd (flash's files of a card), dmy (thinout's files of "
    "a card, flash's of a comma-separated export), auto: the order under which consecutive "
    "records lie closest in time, on one day the layout's";

plot::DateOrder dateOrderNamed(const std::string& name) {
    // Any name other than "ymd" and "dmy" falls through to Auto, without an error.
    return name == "ymd"   ? plot::DateOrder::YearFirst
           : name == "dmy" ? plot::DateOrder::DayFirst
                           : plot::DateOrder::Auto;
}

void reportUnreadable(const std::filesystem::path& data, const plot::DataFile& file) {
    if (file.unreadable == 0) return;
    std::string lines;
    for (int64_t n : file.unreadableLines) lines += (lines.empty() ? "" : ", ") + std::to_string(n);
    // Fewer line numbers than failures means the list was cut short.
    if (static_cast<size_t>(file.unreadable) > file.unreadableLines.size()) lines += ", ...";
    complain(std::to_string(file.unreadable) + " line" + (file.unreadable == 1 ? "" : "s") +
             " of " + qv::pathText(data) + " could not be read and " +
             (file.unreadable == 1 ? "is" : "are") + " left out (line " + lines + ")");
}

}  // namespace cli
