// The one file a job writes, as the user named it; "-" names standard output. The job then
// writes a file of its own in a private temporary folder, and once it has ended well send()
// puts that file on standard output whole: a job that fails sends nothing, and no reader takes
// half a file for all of it. The job's report then goes to standard error, away from the data.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace cli {

class JobOutput {
  public:
    explicit JobOutput(const std::filesystem::path& named);
    ~JobOutput();
    JobOutput(const JobOutput&) = delete;
    JobOutput& operator=(const JobOutput&) = delete;

    bool toStandardOutput() const { return !folder_.empty(); }
    // False, after telling the user why, when no temporary folder could be made for "-".
    bool ready() const { return ready_; }
    // The file the job writes: the one named, or the temporary one.
    const std::filesystem::path& file() const { return file_; }
    // How the reports name it: its path, or "standard output".
    std::string shown() const;
    // Where the job's report goes: standard output, or standard error when the data go there.
    std::FILE* report() const { return toStandardOutput() ? stderr : stdout; }
    // Puts the written file on standard output (nothing to do for a named file); false after
    // telling the user why.
    bool send();

  private:
    std::filesystem::path file_, folder_;
    bool ready_ = true;
};

}  // namespace cli
