// "fetches.txt" beside the program: the last fetch of each file from the instrument and whether
// it came whole, so that deleting the instrument's log warns of an incomplete copy in a later
// session too, from the window and from `qorvent delete-log` alike. One line per name:
// "whole<TAB>NAME" or "incomplete<TAB>NAME<TAB>why", after a comment line saying what the file is.
// Changes are made under a lock, since the window and qorvent may share the folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/textfile.h"
#include "serial/core/serial_exchange.h"

namespace serial {

struct LastFetch {
    bool known = false;  // a fetch of the name is on record
    bool whole = false;
    std::string reason;   // why it was incomplete
    std::string problem;  // why the record could not be read (then nothing is known)
};

// The last fetch of `name` recorded in `folder`.
LastFetch lastFetch(const std::filesystem::path& folder, std::string_view name);

// Records the fetch of `name` in `folder`: whole when `incompleteReason` is empty.
qv::FileResult recordFetch(const std::filesystem::path& folder, std::string_view name,
                           std::string_view incompleteReason);

// What the fetch `got` is recorded with: empty when it came whole; `nothingSaved` says why its
// capture file took nothing, when it took nothing.
std::string recordedReason(const CaptureOutcome& got, std::string_view nothingSaved);

// What deleting `name` on the instrument is to warn of, as a clause for a message ("the last
// fetch of data.txt is incomplete: ..."; "no fetch of data.txt is on record here"); empty when
// its last fetch came whole.
std::string lastFetchWarning(const std::filesystem::path& folder, std::string_view name);

}  // namespace serial
