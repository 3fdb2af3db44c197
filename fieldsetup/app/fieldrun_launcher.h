// Starting the field program, which lies outside the suite, from beside this tool.
#pragma once

#include <filesystem>

#include "common/textfile.h"

namespace fieldsetup {

// The field program in `programDir`: "fieldrun.exe" on Windows, "fieldrun" elsewhere. It is
// never looked up in the current folder or the search path.
std::filesystem::path fieldrunPath(const std::filesystem::path& programDir);

// Starts `program` without arguments and without waiting for it, in `workingDir`; the error
// says why it could not be started.
qv::FileResult startDetached(const std::filesystem::path& program,
                             const std::filesystem::path& workingDir);

}  // namespace fieldsetup
