// One exchange with the instrument over an open port, for every front end that talks to it: the
// serial window, `qorvent fetch` and `delete-log`, and live recording. It waits for a quiet
// line, sends, captures the reply and judges it, and sends the log-deletion commands; what the
// user is to be told while it runs goes to a sink, and what came of it is returned, so that
// each front end keeps only its presentation (popups and the status line, or standard error).
//
// The fetch, as both front ends run it:
//     serial::Exchange exchange(port, "COM3", timeout, sink);
//     if (exchange.waitForQuiet() != 0) ...;             // nothing sent
//     exchange.send(command.bytes());
//     const serial::CaptureOutcome got = exchange.capture({kind, readCount, '\n'}, &file);
//     got.reason: empty when the reply came whole (got.result.noSuchFile for "?")
//
// Live recording asks for one measurement line at a time:
//     serial::Exchange exchange(port, portName, timeout, sink);
//     const serial::MeasurementLine line =
//         exchange.measure({'O', [&](size_t n) { return framing.accepts(n); }});
//     line.kind == MeasurementLine::Kind::line: line.text is one line of an accepted length
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "serial/core/serial_capture.h"
#include "serial/core/serial_commands.h"

namespace serial {

// How long the line must stay silent before a command goes out: what an earlier exchange left
// on the line is no part of the next reply.
inline constexpr double kQuietTime = 0.2;

// What the user is told while an exchange runs; every member may stay empty.
struct ExchangeSink {
    std::function<void(std::string_view)> line;          // a captured line, for the console
    std::function<void(const CaptureResult&)> progress;  // after each block read
    std::function<void()> betweenReads;                  // keeps a window painted
    std::function<void()> afterLine;                     // the wait after each fixed-file line
    // Asked while the exchange waits on the line: true ends the wait (Quit, Ctrl-C).
    std::function<bool()> stopRequested;
    // Waits this many seconds while the deletion commands leave; a busy wait when empty.
    std::function<void(double)> pause;
    // What came before a send, while the exchange waited for a quiet line or took what was
    // waiting: no part of the next reply, but never thrown away unseen. In pieces, as it came.
    std::function<void(std::string_view)> arrived;
    // While it waits for a quiet line: the bytes that came so far (0 when the wait begins).
    std::function<void(long)> waiting;
};

// What a capture brought, judged.
struct CaptureOutcome {
    CaptureResult result;
    bool inputLost = false;  // the system lost input meanwhile
    int error = 0;           // the port's error at the end (0 also when stopped on request)
    // Why the reply did not come whole, in words for the user; empty when it came whole up to
    // its "EOF" (or its "?").
    std::string reason;
};

// What came of the log deletion.
struct DeletionOutcome {
    int commandsQueued = 0;  // whole commands queued, in order
    int bytesQueued = 0;
    int bytesOut = 0;          // of those, the bytes that left; the rest was taken back
    int error = 0;             // 0 once all have left; else the write's or the wait's error
    bool writeFailed = false;  // a command could not be queued whole (`commandsQueued` did)
    bool allOut() const { return error == 0 && bytesOut == bytesQueued; }
};

// What went out of the deletion commands for `name`, for a message: "nothing went out", "all
// five deletion commands went out", "the first 2 of the 5 deletion commands went out (rm
// data.txt, rm logrs0.txt), and 1 of the 3 bytes of \"uc\"".
std::string deletionReport(const DeletionOutcome& outcome, std::string_view name);

// One measurement line asked for.
struct MeasurementRequest {
    char request = 'O';
    // The lengths the logger type accepts, the line end not counted.
    std::function<bool(size_t length)> accepts;
    // Characters kept of a longer line; its length is counted all the same.
    size_t longest = 200;
};

struct MeasurementLine {
    enum class Kind {
        line,         // `text` is a line of an accepted length
        otherLength,  // a line came, of `length` characters that the logger type does not take
        silent,       // no whole line within the time-out
        stopped,      // the wait was ended on request
        failed,       // the port failed: `error`
    };
    Kind kind = Kind::silent;
    std::string text;  // the line without its end (at most `longest` characters)
    size_t length = 0;
    int error = 0;
};

class Exchange {
  public:
    // Talks over the open port `port`. `portName` names it in messages as the user knows it
    // ("COM3", "/dev/ttyUSB0"); `timeout` is the port's time-out in seconds.
    Exchange(int port, std::string portName, double timeout, ExchangeSink sink = {});

    // Waits until the line has been quiet for kQuietTime, at most the time-out; what comes
    // meanwhile goes to the sink (`arrived`, `waiting`). 0; com::kErrTimeout when the
    // instrument kept sending; com::kErrStopped; or the port's error.
    int waitForQuiet();
    // Takes what waits in the input queue now, without waiting, to the sink (`arrived`): before
    // a byte that is to go out at once. The number of bytes taken, or a negative error code.
    int takeWaiting();

    // Queues the bytes, waiting for room in the output queue up to the time-out (a stop request
    // ends the wait): the number queued, or a negative error code.
    int send(std::string_view bytes);
    // Queues one byte, as send(): 1, or a negative error code.
    int sendByte(int byte);

    // Captures the reply into `file` (null or closed: nothing is written), block by block.
    CaptureOutcome capture(const CaptureRequest& request, CaptureFile* file);

    // Checks the name the first deletion command carries, before anything goes out.
    static NameProblem deletionNameProblem(std::string_view name);
    // Sends the five log-deletion commands for `name` (checked: see deletionNameProblem), then
    // waits until they have left, at most the time-out (1 s at least). What has not left by then
    // (the instrument holds the line with XOFF, say) is taken back out of the output queue, so
    // that it never goes out later unasked; `bytesOut` says how much had left.
    DeletionOutcome deleteLog(std::string_view name);

    // Why the deletion did not all go out, as a clause for a message.
    std::string deletionWhy(const DeletionOutcome& outcome) const;

    // Sends the measurement request and reads one line, ended by CR or LF (empty lines, such
    // as the LF after a CR, are skipped), within the time-out.
    MeasurementLine measure(const MeasurementRequest& request);

    // The plain reason behind a port error, for messages ("the instrument did not answer on
    // COM3 within the time-out (10 s): ...").
    std::string plainReason(int code) const;

    int port() const { return port_; }

  private:
    int port_;
    std::string portName_;
    double timeout_;
    ExchangeSink sink_;
};

}  // namespace serial
