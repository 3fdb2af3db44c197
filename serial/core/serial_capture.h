// The capture of the instrument's reply: blocks read one by one up to the read terminator, judged
// each by its own bytes, and written as lines of a local capture file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace serial {

inline constexpr const char* kFixedCaptureName = "f047.txt";
// The record of fetches beside the program (serial_fetch_record.h), refused as a capture target.
inline constexpr const char* kFetchRecordName = "fetches.txt";

// Where a capture of the current file name goes: the name's last component (after the last "/"
// or "\"), inside `dir`. Empty path, with the reason, when no capture file can be made of it.
struct CapturePath {
    std::filesystem::path path;
    std::string problem;
};
CapturePath capturePath(const std::filesystem::path& dir, std::string_view name);

// Why a file cannot take a capture; an empty reason when it can.
struct TargetProblem {
    std::string reason;
    bool calibrationFile = false;  // the one thing a fetch into another folder mends
};

// Whether `target` can take a capture: not when it is not a regular file (a folder, a device, a
// pipe, which would hang the capture before anything is sent), nor when it is the calibration
// file the tools in `toolFolders` use ("Calibrat.dat" in any case there, or a link to it) or
// an existing calibration file anywhere, which a capture would append to.
TargetProblem captureTargetProblem(const std::filesystem::path& target,
                                   const std::vector<std::filesystem::path>& toolFolders);

// A capture file opened for appending (created when missing); each line ends in CR LF. It only
// ever grows by whole lines: a line the file refuses is taken back (the file is cut back to
// the last whole line) and the file is closed; the failure is kept. A file this open created
// goes again when its first line is refused: no empty file is left of a failed capture.
class CaptureFile {
  public:
    CaptureFile() = default;
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    ~CaptureFile();

    // False, with the reason, for anything but a regular file or a name that is free.
    bool open(const std::filesystem::path& path);
    // Why `path` cannot take a capture now (a name too long for the system, a read-only folder,
    // a running program), found by opening it, before the instrument is asked: a long reply is
    // then not read in only to be thrown away. A file the try made goes again; empty when fine.
    static std::string openProblem(const std::filesystem::path& path);
    bool isOpen() const { return file_ != nullptr; }
    // False when the line could not be written whole (nothing of it stays).
    bool line(std::string_view text);
    bool close();  // false when the open, a write or the close failed
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    void fail(const char* what);

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    std::string error_;
    long whole_ = 0;  // the file's size up to its last whole line
    bool created_ = false;
};

enum class CaptureKind {
    afterSend,  // a fetch's reply: "?" means no such file; the file gets each line less its
                // first and last byte, the console each line less its first byte
    fixedFile,  // into "f047.txt": no "?" test; file and console get each line less its first
                // byte, and each line is followed by a wait
};

// The instrument's marks in a reply, each sent as a block of its own.
inline constexpr std::string_view kEndMark = "EOF";
inline constexpr std::string_view kNoSuchFileMark = "?";

struct CaptureRequest {
    CaptureKind kind = CaptureKind::afterSend;
    int readCount = 0;   // most bytes one read takes: 1 to 1999
    int terminator = 0;  // the read terminator byte; 0: one plain read
};

// Reads up to `count` bytes into `buffer`, up to `terminator` (not stored) when it is not 0, and
// gives the number read or a negative error code.
using BlockReader = std::function<int(char* buffer, int count, int terminator)>;

struct CaptureResult;

struct CaptureSinks {
    std::function<void(std::string_view)> console;       // a line, without its line end
    CaptureFile* file = nullptr;                         // null or closed: nothing is written
    std::function<void()> afterLine;                     // the wait after each fixed-file line
    std::function<void()> betweenReads;                  // keeps a window painted
    std::function<void(const CaptureResult&)> progress;  // after each block
    // Asked before each read, and after a read that failed: true ends the capture.
    std::function<bool()> stopRequested;
    // Asked after a mark: whether the instrument goes on sending all the same (then the mark
    // was a line of the file). Empty: the mark ends the reply.
    std::function<bool()> moreAfterMark;
};

struct CaptureResult {
    int blocks = 0;           // lines read whole (a line longer than a read is one block)
    int lines = 0;            // lines written whole to the file (to the console without one)
    long bytes = 0;           // bytes received, read terminators included
    bool endOfFile = false;   // the reply ended with its mark "EOF"
    bool noSuchFile = false;  // the reply was the mark "?" (after a send only)
    // A mark came and the instrument went on sending: the file stops at a line that reads as
    // the mark (`mark`); the reply did not come whole.
    bool moreAfterMark = false;
    std::string_view mark;
    bool writeFailed = false;  // the file refused a line: the capture ended there
    bool stopped = false;      // ended on request (Quit, Ctrl-C)
    int bytesRead = 0;         // result of the last read
    // The last block (a line read in pieces whole, or what came of it before a failed read).
    std::string lastBlock;
    int error = 0;  // the port's error after the last read
};

// Whether a block is the mark `mark` as the instrument sends it: the mark alone between the
// block's line ends and blanks. A line of the file that merely holds "EOF" or "?" is none.
bool isMark(std::string_view block, std::string_view mark);

// The capture loop. `lastError` gives the port's error for the read just made. A read that
// fills the read count without reaching the terminator leaves the line unfinished: the next
// read goes on with it, so no line is split and no byte dropped. After a send, block 0 is the
// instrument's echo of the command: it is neither written nor judged, so a name holding "EOF"
// or "?" cannot end the reply before it starts.
CaptureResult capture(const CaptureRequest& request, const BlockReader& read,
                      const std::function<int()>& lastError, const CaptureSinks& sinks);

// The text box shows the last block as a zero-terminated text: up to its first zero byte.
std::string textBoxText(const CaptureResult& result);

// Why a capture's file lacks part of the reply, in words for the user ("input was lost"), or
// empty when the reply came whole up to its "EOF" (or its "?"). `file` is the capture file,
// `inputLost` whether the system lost input meanwhile, `portReason` the plain reason of the
// port's error.
std::string incompleteReason(const CaptureResult& result, const CaptureFile& file, bool inputLost,
                             const std::string& portReason);

// "12 lines" / "1 line".
std::string linesText(int lines);

}  // namespace serial
