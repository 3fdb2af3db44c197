// A lock beside a small file that several of the suite's programs rewrite (the port map, the
// record of fetches): held while the file is read, changed and replaced, so that programs
// changing it at the same moment all keep their changes.
#pragma once

#include <QLockFile>
#include <filesystem>

namespace com {

class FileLock {
  public:
    // Takes the lock "FILE.lock" beside `file`, waiting a while for another holder; one left by
    // a program that was killed is taken over at once.
    explicit FileLock(const std::filesystem::path& file);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return held_; }

  private:
    QLockFile lock_;
    bool held_ = false;
};

}  // namespace com
