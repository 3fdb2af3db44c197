// What the subcommands that read a data file share: the order its dates are read in, and the
// report of lines that are not records.
#pragma once

#include <filesystem>
#include <string>

#include "plot/core/datafile_reader.h"

namespace cli {

// The text of --dates, "auto", "ymd" or "dmy", as the reader's order.
plot::DateOrder dateOrderNamed(const std::string& name);
// The help of --dates.
extern const char* const kDatesHelp;

// Names on standard error the lines of `data` that could not be read and were left out.
void reportUnreadable(const std::filesystem::path& data, const plot::DataFile& file);

}  // namespace cli
