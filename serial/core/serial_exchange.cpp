/*
 * Carries out the steps of a conversation with the instrument on an open port and reports each
 * result as a value, while the sink hears of progress. A fetch runs waitForQuiet(), send() and
 * capture() in that order, because bytes left over from earlier would otherwise be read as the
 * start of the reply. The com layer's negative codes are passed along and put into words by
 * plainReason(). Deleting the log is a separate path: deleteLog() counts the bytes that left, and
 * deletionReport() turns that count back into commands.
 */
#include "serial/core/serial_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "common/com/com.h"

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// The sink's stop check, asked by the serial layer's waits while the scope lasts; the check set
// before (a recording's Ctrl-C, for all its waits) is put back after.
class StopCheckScope {
  public:
    explicit StopCheckScope(const std::function<bool()>& check)
        : before_(com::SetStopCheck(check)) {}
    ~StopCheckScope() { com::SetStopCheck(std::move(before_)); }
    // A copy would put the earlier check back a second time, possibly while another scope is still
    // running.
    StopCheckScope(const StopCheckScope&) = delete;
    StopCheckScope& operator=(const StopCheckScope&) = delete;

  private:
    std::function<bool()> before_;
};

}  // namespace

Exchange::Exchange(int port, std::string portName, double timeout, ExchangeSink sink)
    : port_(port), portName_(std::move(portName)), timeout_(timeout), sink_(std::move(sink)) {}

int Exchange::takeWaiting() {
    const int waiting = com::GetInQLen(port_);
    if (waiting <= 0) return waiting;
    std::string bytes(static_cast<size_t>(waiting), '\0');
    const int got = com::ComRd(port_, bytes.data(), waiting);
    if (got < 0) return got;
    // The read may bring fewer bytes than were waiting; without the cut the sink would get the
    // zero padding too.
    bytes.resize(static_cast<size_t>(got));
    if (sink_.arrived) sink_.arrived(bytes);
    return got;
}

int Exchange::waitForQuiet() {
    const StopCheckScope scope(sink_.stopRequested);
    using std::chrono::duration;
    using std::chrono::duration_cast;
    const auto quiet = duration_cast<Clock::duration>(duration<double>(kQuietTime));
    const Clock::time_point start = Clock::now();
    // The limit takes one quiet span at least.
    const Clock::time_point end =
        start + std::max(quiet, duration_cast<Clock::duration>(duration<double>(timeout_)));
    // Counting from the start lets a line that is silent all along pass after 0.2 s.
    Clock::time_point lastCame = start;
    long came = 0;
    if (sink_.waiting) sink_.waiting(0);
    for (;;) {
        // A line that never falls quiet still notices a stop request.
        if (sink_.stopRequested && sink_.stopRequested()) return com::kErrStopped;
        const Clock::time_point now = Clock::now();
        // Quiet is tested before the limit. With a time-out of 0.1 s both fall due at 0.2 s, and a
        // silent line still returns 0 instead of a time-out.
        if (now - lastCame >= quiet) return 0;
        if (now >= end) return com::kErrTimeout;
        // Sleeps until the quiet span or the limit ends, whichever is first. With a 10 s limit and
        // the last byte at 9.9 s, quiet would come at 10.1 s, so the wait ends at 10 s and the
        // result is kErrTimeout.
        const double slice = duration<double>(std::min(lastCame + quiet, end) - now).count();
        if (const int waiting = com::WaitInQ(port_, slice); waiting < 0) return waiting;
        const int taken = takeWaiting();
        if (taken < 0) return taken;
        // Nothing came, so lastCame stays and the quiet span already under way goes on.
        if (taken == 0) continue;
        came += taken;
        lastCame = Clock::now();
        if (sink_.waiting) sink_.waiting(came);
    }
}

int Exchange::send(std::string_view bytes) {
    const StopCheckScope scope(sink_.stopRequested);
    return com::ComWrt(port_, bytes.data(), static_cast<int>(bytes.size()));
}

int Exchange::sendByte(int byte) {
    const StopCheckScope scope(sink_.stopRequested);
    return com::ComWrtByte(port_, byte);
}

std::string Exchange::plainReason(int code) const {
    return com::PlainReason(code, portName_, timeout_);
}

CaptureOutcome Exchange::capture(const CaptureRequest& request, CaptureFile* file) {
    CaptureSinks sinks;
    sinks.console = sink_.line;
    sinks.file = file;
    sinks.afterLine = sink_.afterLine;
    sinks.betweenReads = sink_.betweenReads;
    sinks.progress = sink_.progress;
    sinks.stopRequested = sink_.stopRequested;
    const int port = port_;
    // The instrument falls silent after its mark; a line of the file that reads as one is
    // followed by the rest of the file.
    sinks.moreAfterMark = [port] { return com::WaitInQ(port, kQuietTime) > 0; };
    const BlockReader read = [port](char* buffer, int count, int terminator) {
        // 0 is readTerminator()'s value for "none": the block is then read by count alone.
        return terminator == 0 ? com::ComRd(port, buffer, count)
                               : com::ComRdTerm(port, buffer, count, terminator);
    };

    CaptureOutcome got;
    {
        const StopCheckScope scope(sink_.stopRequested);
        // The loss count runs on over the life of the port, so only its growth during this capture
        // says anything about this reply.
        const long lossesBefore = com::InputLossCount(port_);
        got.result = serial::capture(request, read, com::ReturnRS232Err, sinks);
        got.error = com::ReturnRS232Err();
        got.inputLost = com::InputLossCount(port_) > lossesBefore;
    }
    // A capture stopped on request is no port failure.
    if (got.result.stopped) got.error = 0;
    const CaptureResult& r = got.result;
    // A failure can stand in `error` or as a negative byte count, and `error` goes first. A count
    // of 0 or more is no failure and gets no reason text.
    const int portError = r.error != 0 ? r.error : r.bytesRead;
    // Stands in for a null `file`, since incompleteReason() is handed a CaptureFile in either
    // case.
    const CaptureFile none;
    got.reason = incompleteReason(r, file ? *file : none, got.inputLost,
                                  portError < 0 ? plainReason(portError) : std::string());
    return got;
}

NameProblem Exchange::deletionNameProblem(std::string_view name) {
    Command first;
    // Only command 0 carries the name, so building it into a scratch buffer applies the very check
    // deleteLog() depends on.
    return deletionCommand(0, name, first);
}

DeletionOutcome Exchange::deleteLog(std::string_view name) {
    DeletionOutcome done;
    // What is still queued once the wait is over goes out of the queue again: commands that
    // leave minutes later, after the user was told the log was not deleted, would delete it
    // unasked.
    auto takeBack = [&](int error) {
        done.error = error;
        // The length has to be read before the flush, which empties the queue and with it the only
        // measure of what had left.
        const int waiting = com::GetOutQLen(port_);
        com::FlushOutQ(port_);
        // With 60 bytes queued and 33 still waiting, 27 went out. The clamp keeps the result from
        // going below 0 when the queue also holds bytes from an earlier send.
        done.bytesOut = done.bytesQueued - std::clamp(waiting, 0, done.bytesQueued);
        return done;
    };
    for (; done.commandsQueued < kDeletionCommands; ++done.commandsQueued) {
        Command command;
        // The result is not looked at here: the name must have passed deletionNameProblem(), as a
        // refused one would leave this command empty.
        deletionCommand(done.commandsQueued, name, command);
        const int queued = com::ComWrt(port_, command.data.data(), command.size);
        if (queued > 0) done.bytesQueued += queued;
        // A short write counts its bytes above but returns before the loop's increment, so
        // commandsQueued holds whole commands only.
        if (queued != command.size) {
            // Fetched before takeBack() makes further port calls. A short write without an error
            // code is given kErrWriteFailed, so that `error` is not 0 and allOut() stays false.
            const int error = com::ReturnRS232Err();
            done.writeFailed = true;
            return takeBack(error != 0 ? error : com::kErrWriteFailed);
        }
    }
    // Until they have left, the instrument may have none of them.
    const auto deadline = Clock::now() + std::chrono::duration<double>(std::max(timeout_, 1.0));
    for (;;) {
        const int waiting = com::GetOutQLen(port_);
        if (waiting == 0) {
            done.bytesOut = done.bytesQueued;
            return done;
        }
        if (waiting < 0) return takeBack(waiting);
        // Comes after the test for an empty queue, so commands that have left by the deadline
        // count as sent even if this pass is late.
        if (Clock::now() > deadline) return takeBack(com::kErrTimeout);
        if (sink_.pause)
            sink_.pause(0.02);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Exchange::deletionWhy(const DeletionOutcome& outcome) const {
    if (outcome.error != com::kErrTimeout) return plainReason(outcome.error);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", std::max(timeout_, 1.0));
    return "they could not leave " + portName_ + " within " + seconds +
           " s: the instrument holds the line (XOFF) while it is busy, or the cable is loose";
}

std::string deletionReport(const DeletionOutcome& outcome, std::string_view name) {
    if (outcome.bytesOut <= 0) return "nothing went out";
    int whole = 0;
    int left = outcome.bytesOut;
    std::string names;
    Command command;
    // Builds the same commands again and takes their sizes off the bytes that left, so `name` must
    // be the one given to deleteLog(). For data.txt, 27 bytes cover 12 and 14 for the two "rm"
    // commands, and 1 of the 3 bytes of "uc" is left.
    for (; whole < kDeletionCommands; ++whole) {
        deletionCommand(whole, name, command);
        if (left < command.size) break;
        left -= command.size;
        // The last byte of each command is its LF, which would break the message.
        names += (names.empty() ? "" : ", ") +
                 std::string(command.bytes().substr(0, static_cast<size_t>(command.size) - 1));
    }
    if (whole == kDeletionCommands) return "all five deletion commands went out";
    const std::string total = std::to_string(kDeletionCommands);
    std::string text = whole == 0 ? "none of the " + total + " deletion commands went out whole"
                                  : "only the first " + std::to_string(whole) + " of the " + total +
                                        " deletion commands went out (" + names + ")";
    // After the break `command` still holds the first command that did not go out whole; that is
    // why it is declared outside the loop.
    if (left > 0)
        text += ", and " + std::to_string(left) + " of the " + std::to_string(command.size) +
                " bytes of \"" +
                std::string(command.bytes().substr(0, static_cast<size_t>(command.size) - 1)) +
                "\"";
    return text;
}

MeasurementLine Exchange::measure(const MeasurementRequest& request) {
    const StopCheckScope scope(sink_.stopRequested);
    MeasurementLine got;
    // Without the cast a request character above 0x7F could reach the port call as a negative
    // number.
    if (const int sent = com::ComWrtByte(port_, static_cast<unsigned char>(request.request));
        sent != 1) {
        got.kind = sent == com::kErrStopped ? MeasurementLine::Kind::stopped
                                            : MeasurementLine::Kind::failed;
        // A result of 0 is no error code, so it is reported as a failed write.
        got.error = sent < 0 ? sent : com::kErrWriteFailed;
        return got;
    }
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_);
    for (;;) {
        const int byte = com::ComRdByte(port_);
        if (byte < 0) {
            got.kind = byte == com::kErrTimeout   ? MeasurementLine::Kind::silent
                       : byte == com::kErrStopped ? MeasurementLine::Kind::stopped
                                                  : MeasurementLine::Kind::failed;
            got.error = byte;
            return got;
        }
        if (byte == '\r' || byte == '\n') {
            if (got.length == 0) continue;
            // Without an `accepts` check no length is accepted, and each line comes back as
            // otherLength.
            got.kind = request.accepts && request.accepts(got.length)
                           ? MeasurementLine::Kind::line
                           : MeasurementLine::Kind::otherLength;
            return got;
        }
        // Text stops growing at `longest` while the count goes on: a line of 250 characters with a
        // limit of 200 keeps 200 but is judged as 250.
        if (got.text.size() < request.longest) got.text += static_cast<char>(byte);
        ++got.length;
        // Bytes that keep trickling in give ComRdByte() no cause to time out, so the line as a
        // whole has its own limit.
        if (Clock::now() > deadline) {
            got.kind = MeasurementLine::Kind::silent;
            got.error = com::kErrTimeout;
            return got;
        }
    }
}

}  // namespace serial
