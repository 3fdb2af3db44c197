// What the suite's files need of the system beyond standard C++: files opened by the system's
// own names for them, access rights, the local time, numbers read in the C locale, the command
// line and the console as UTF-8 text, and interrupts. One file per system:
// system_posix.cpp, system_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::sys {

// std::fopen of `path` as the system names it (on Windows, by its UTF-16 name).
std::FILE* openFile(const std::filesystem::path& path, const char* mode);
// The file at `path` opened for writing only, created when missing, and neither emptied nor
// positioned at its end: it is written over from its start. Null, with errno set, on failure.
std::FILE* openForWritingInPlace(const std::filesystem::path& path);

// Bytes of the medium that the file at `path` holds (less than its size where it has holes);
// 0 when there is none.
std::uintmax_t bytesHeld(const std::filesystem::path& path);
// The largest file this process may write, where the system sets a limit.
std::optional<std::uintmax_t> fileSizeLimit();

// Marks the file open as `file` as being written by this process, for as long as it stays open,
// so that removeIfAbandoned() leaves it alone.
void markAsBeingWritten(std::FILE* file);
// Removes the file at `path` unless a process is writing it (see markAsBeingWritten): true when
// it was removed.
bool removeIfAbandoned(const std::filesystem::path& path);

// 0 when this user may read the file at `path`; else the errno that says why not.
int readAccess(const std::filesystem::path& path);
// Whether the file at `path` exists and this user may not write it.
bool writeRefused(const std::filesystem::path& path);

// `time` as a date and a time of day in the local time zone.
std::tm localTime(std::time_t time);

// std::strtof with the C locale's full stop as decimal point, whatever the user's locale, so
// that a file reads the same everywhere.
float readFloatInCLocale(const char* text, char** end);

// The program's arguments as UTF-8 text: `argv` as it is on POSIX; on Windows the command line
// as the system holds it, in UTF-16, since `argv` there is in the code page of the moment and
// loses every letter outside it ("€" in a file name).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// From now on standard output and error carry the program's bytes as they are, and the UTF-8
// text among them shows as such on a console. On Windows no CR is put before each LF there (a
// message is the same bytes on every system, as every file is), and the console's code page is
// UTF-8 until the program ends, when its own is put back. Nothing elsewhere.
void useStandardStreams();

// One line of standard input without its line end (LF or CR LF), as UTF-8 text: a console on
// Windows is read in UTF-16, what is typed there in any language. False at the end of input.
bool readInputLine(std::string& line);

// From now on an interrupt that would end the program (Ctrl-C, a termination, a hang-up where
// the system has one) calls `handler` with its signal. Besides, a write beyond the file-size
// limit fails as on a full disk, and a reader of standard output that went away ends nothing.
void onInterrupt(void (*handler)(int signal));

// For an interrupt's handler, which may not allocate: removes the file at `path` (the system's
// own name for it, UTF-16 on Windows), and writes `size` bytes on standard error.
void removeNow(const std::filesystem::path::value_type* path);
void writeNow(const char* bytes, std::size_t size);

// While one lives, interrupts wait: what they read is never seen half changed.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    struct Before;
    std::unique_ptr<Before> before_;
};

}  // namespace qv::sys
