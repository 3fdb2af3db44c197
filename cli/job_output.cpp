/*
 * Lets a job write an ordinary file even when its data are meant for standard output. For "-" the
 * constructor makes a temporary folder and points the job at a file in it, send() copies that file
 * out, and the destructor removes the folder. The caller checks ready() before the job and calls
 * send() only after it ended well. A non-empty folder_ is what marks the "-" case throughout.
 */
#include "cli/job_output.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>

#include "cli/cli_support.h"
#include "common/path_text.h"
#include "common/system.h"
#include "common/textfile.h"

namespace cli {

namespace {

// A folder of this process's own in the system's temporary folder, which no other user may
// enter; empty when none can be made.
fs::path privateFolder(std::error_code& ec) {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder =
            fs::temp_directory_path(ec) / ("qorvent-output-" + std::to_string(seed()));
        if (ec) return {};
        // create_directory gives false without an error when the name is taken, and then another
        // number is tried. A real error ends the search at once.
        if (fs::create_directory(folder, ec)) {
            fs::permissions(folder, fs::perms::owner_all, ec);
            return folder;
        }
        if (ec) return {};
    }
    // After 100 taken names `ec` holds no error, so one is set for the caller's message.
    ec = std::make_error_code(std::errc::file_exists);
    return {};
}

}  // namespace

JobOutput::JobOutput(const fs::path& named) : file_(named) {
    if (named != "-") return;
    std::error_code ec;
    folder_ = privateFolder(ec);
    if (folder_.empty()) {
        complain("no temporary folder for what goes to standard output: " + ec.message());
        ready_ = false;
        return;
    }
    file_ = folder_ / "standard output";
}

JobOutput::~JobOutput() {
    std::error_code ec;
    // Also runs after a failed job, so that its partial data do not stay behind.
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::string JobOutput::shown() const {
    return toStandardOutput() ? "standard output" : qv::pathText(file_);
}

bool JobOutput::send() {
    if (!toStandardOutput()) return true;
    const OpenedFile in = openToRead(file_);
    if (!in) return false;
    char buffer[1 << 16];
    int err = 0;
    for (size_t n; err == 0 && (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
        // errno can be 0 after a short write. EIO stands in, because err must be non-zero to end
        // the loop.
        if (std::fwrite(buffer, 1, n, stdout) != n) err = errno != 0 ? errno : EIO;
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    if (err == 0 && std::ferror(in.get())) {
        complain(qv::describeError("cannot read", file_, errno));
        return false;
    }
    // The last bytes may still be in the buffer, so a full disk can show itself only here.
    if (err == 0 && std::fflush(stdout) != 0) err = errno != 0 ? errno : EIO;
    if (err == 0) return true;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file_, ec);
    complain("standard output was cut short (" + std::string(std::strerror(err)) +
             "): what went there is not all of the " + std::to_string(size) + " bytes");
    return false;
}

}  // namespace cli
