// The serial runtime layer: numbered RS-232 ports with the function names the tools are written
// against, over Qt SerialPort used synchronously (no event loop is needed while a call blocks).
//
// Ports are numbered 1..kMaxPort. On Windows port n is "COMn". Elsewhere the port map file
// "comports.txt" in the port-map directory (the executable's directory unless SetPortMapDir
// says otherwise) maps numbers to devices, one "n device" line each ("1 /dev/ttyUSB0"); a number
// without an entry is the n-th port the system lists, sorted by device path in natural order
// (ttyS2 before ttyS10). A device path the system does not list, a pseudo-terminal, still opens.
//
// Every call sets the code that ReturnRS232Err reports: 0 on success, else one of the codes
// below. The layer is meant for one thread; the last error is kept per thread.
//
// Blocking calls wait in short slices (about 20 ms) and call the wait hook (SetWaitHook)
// between them, so a window stays painted while a read waits, on a silent line or on one that
// keeps sending; a stop check (SetStopCheck) can end such a wait early.
//
// Nothing the system has handed over is ever thrown away: the input queue grows as far as it
// must. Where the system itself lost input (its driver's overrun counters say so), the line
// status tells it and InputLossCount counts it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/com/port_map.h"

namespace com {

inline constexpr int kMaxPort = 256;

// Error codes. -2, -3 and -99 are the ones the tools name; the rest are shown by number.
enum Error {
    kNoError = 0,
    kErrSystem = -1,         // an unexpected failure of the system or of Qt
    kErrInvalidPort = -2,    // port number outside 1..kMaxPort
    kErrPortNotOpen = -3,    // no port open under this number
    kErrBadParameter = -4,   // a setting or argument out of range (baud, parity, bits, queue, n)
    kErrNoDevice = -5,       // no device for this number (no map entry, no such system port)
    kErrOpenFailed = -6,     // the device exists but is in use (by another program, say)
    kErrWriteFailed = -7,    // the system refused a write
    kErrReadFailed = -8,     // the system refused a read (a hung-up line reads as this)
    kErrDeviceLost = -9,     // the device went away while open (adapter pulled out)
    kErrNoPermission = -10,  // the device exists but this user may not use it
    kErrStopped = -11,       // a wait was ended early by the stop check (SetStopCheck)
    kErrPortMap = -12,       // the port map is there but cannot be read (PortMapProblem)
    kErrNotSerial = -13,     // what the number or name leads to is no serial port (a file, ...)
    kErrTimeout = -99,       // the time-out passed before the call could complete
};

// Line-status bits returned by GetComStat. Of the line's errors the layer knows what the
// driver counts (Linux serial drivers through TIOCGICOUNT; never on a pseudo-terminal): input
// lost (the system's input buffer overflowed), parity, overrun (the hardware's), framing and
// break; the layer's own queue never overflows. "Asynch error" is a read of the system's input
// that failed. With XON/XOFF on, the layer sees the device's XOFF and XON itself: the remote
// bits. It sends no XOFF of its own (it keeps all that comes), so the local bits stay clear.
enum StatusBit {
    kStatInputLost = 0x0001,
    kStatAsynch = 0x0002,
    kStatParity = 0x0010,
    kStatOverrun = 0x0020,
    kStatFraming = 0x0040,
    kStatBreak = 0x0080,
    kStatRemoteXoff = 0x1000,
    kStatRemoteXon = 0x2000,
    kStatLocalXoff = 0x4000,
    kStatLocalXon = 0x8000,
};

// Settings of OpenCom: 9600 baud, no parity, 8 data bits, 1 stop bit, 512-byte queues,
// 10 s time-out, XON/XOFF off, CTS handshake off. The input queue size is the room kept ready
// for input; more that arrives is kept too, never dropped. The output queue size is the most
// bytes a write leaves waiting.
inline constexpr int kDefaultBaud = 9600;
inline constexpr int kDefaultQueue = 512;
inline constexpr double kDefaultTimeout = 10.0;
inline constexpr int kMaxQueue = 1 << 20;

// Opens `port` with the default settings; `device` (when not empty) names the device instead of
// the port map, and "COMn" names the device of port n. 0 or a negative code.
//
// Every open is a fresh open, also of a port that is open already: both queues start empty
// (what was still waiting in them is discarded) and the port has the settings of this open,
// with the default time-out and XON/XOFF and CTS handshake off until SetComTime, SetXMode and
// SetCTSMode say otherwise. A device already open under another number (left open by
// DiscoverPorts, say) is shared, not refused: both numbers reach the same device, with the
// settings of its latest open, and it closes when the last of them is closed.
int OpenCom(int port, const std::string& device);
// Opens `port` with baud (> 0), parity (0 none, 1 odd, 2 even, 3 mark, 4 space), data bits
// (5..8), stop bits (1 or 2), input and output queue sizes (1..kMaxQueue bytes). 0 or a code.
// A fresh open, as OpenCom says.
int OpenComConfig(int port, const std::string& device, int baud, int parity, int dataBits,
                  int stopBits, int inputQueue, int outputQueue);
// Closes `port`. When no other number shares its device, what is still queued is sent first
// (waiting at most the time-out). 0, or a code: -99 when queued bytes had not left by then
// (the port is closed all the same).
int CloseCom(int port);

// Sets the time-out of every blocking read and write, in seconds (0: do not wait). 0 or a code.
int SetComTime(int port, double seconds);
// XON/XOFF flow control on (non-zero) or off. CTS handshake wins when both are on. With it on,
// an XOFF from the device holds output back in the output queue until an XON, and no other
// byte resumes it; a held write is no error (it waits like a full queue). XOFF and XON are no
// part of the input then. 0 or a code.
int SetXMode(int port, int on);
// CTS (RTS/CTS) hardware handshake on (non-zero) or off. 0 or a code.
int SetCTSMode(int port, int mode);

// Queues the low 8 bits of `byte`; 1, or a negative code (-99 when the output queue stays full).
int ComWrtByte(int port, int byte);
// Queues n bytes, waiting up to the time-out for room; the number queued (-99 set if short).
int ComWrt(int port, const char* bytes, int n);
int ComWrt(int port, const std::string& bytes);

// Waits up to the time-out for one byte: 0..255, or a negative code (-99 on time-out).
int ComRdByte(int port);
// Reads n bytes, waiting up to the time-out; the number read (ReturnRS232Err -99 if fewer).
int ComRd(int port, char* buffer, int n);
// Reads until n bytes or the byte `terminator` (0..255, consumed, not stored; -1 for none); the
// number read (ReturnRS232Err -99 when the time-out came first). Negative: an error code.
int ComRdTerm(int port, char* buffer, int n, int terminator);

// Empties the input queue (the layer's, Qt's and the driver's). 0 or a code.
int FlushInQ(int port);
// Empties the input queue, then reads and drops what still comes until the line has been quiet
// for `quiet` seconds: what an earlier exchange left is no part of the next one. 0 once quiet;
// -99 when the device kept sending for `limit` seconds; else an error code.
int DrainInQ(int port, double quiet, double limit);
// Waits up to `seconds` for input to come: the bytes then waiting in the input queue (0 when
// none came), or a negative code (kErrStopped when the stop check ended the wait). Nothing is
// taken out of the queue.
int WaitInQ(int port, double seconds);
// Discards what waits to be sent. 0 or a code.
int FlushOutQ(int port);
// Bytes waiting in the input queue, or a negative code.
int GetInQLen(int port);
// Bytes waiting to be sent (Qt's buffer and the driver's queue, TIOCOUTQ), or a negative code.
int GetOutQLen(int port);
// Line-status bits gathered since the last call (StatusBit), then cleared; or a negative code.
int GetComStat(int port);
// How many times the system reported input lost on the port (its overrun counters) since the
// port was opened, without clearing anything (ReturnRS232Err keeps the last call's code); 0
// where the system counts nothing. Negative: a code.
long InputLossCount(int port);
// Code of the last call's error, 0 when it succeeded.
int ReturnRS232Err();
// Why the open port works no more (kErrDeviceLost, kErrReadFailed: the adapter was pulled out,
// the line hung up): every call on it fails so until it is opened again. 0 while it works as
// far as is known; kErrPortNotOpen (or kErrInvalidPort) when it is not open. Sets no error.
int PortFailure(int port);

// Called between the slices of every wait (reads, writes and closes that wait for the line).
// A windowed tool that uses a port sets one that repaints its windows without taking input
// (WaitHookScope); the hook must not call this layer. An empty function: no hook.
void SetWaitHook(std::function<void()> hook);
// The wait hook while it lives: a windowed tool keeps one beside its panel runtime,
//     const com::WaitHookScope painted([&runtime] { runtime.ProcessDrawEvents(); });
class WaitHookScope {
  public:
    explicit WaitHookScope(std::function<void()> hook) { SetWaitHook(std::move(hook)); }
    ~WaitHookScope() { SetWaitHook({}); }
    WaitHookScope(const WaitHookScope&) = delete;
    WaitHookScope& operator=(const WaitHookScope&) = delete;
};
// Asked between the slices of every wait, after the hook: true ends the wait at once with
// kErrStopped (a read keeps what it had read). For a person's Quit or a Ctrl-C during a long
// read. An empty function: waits run their course. Gives the check it replaces, for a scope
// that puts it back.
std::function<bool()> SetStopCheck(std::function<bool()> check);

// The plain reason behind an error code and what the user can do about it, for messages
// ("COM3 is used by another program: close it and try again"). `port` names the port as the
// user knows it ("COM3", "/dev/ttyUSB0"); `timeout` is the time-out in seconds a -99 passed.
std::string PlainReason(int code, const std::string& port, double timeout = kDefaultTimeout);

// Library-error stops: kept for the tools' probing sequence; the layer never stops on an error,
// so these only record the state. Each returns the previous state (1 on, 0 off).
int DisableBreakOnLibraryErrors();
int EnableBreakOnLibraryErrors();

// The port numbers the windows offer and probe: COM1 to COM39.
inline constexpr int kFirstProbedPort = 1;
inline constexpr int kLastProbedPort = 39;
// Port n as the user knows it: "COM7".
std::string PortLabel(int port);

// Port discovery: with library-error stops off, tries OpenCom on ports first..last in increasing
// order and returns those that opened; they stay open.
std::vector<int> DiscoverPorts(int first = kFirstProbedPort, int last = kLastProbedPort);

// The device that `port` (and an optional device name) resolves to; empty when there is none
// (or when the port map that is there cannot be read).
std::string PortDevice(int port, const std::string& device = {});

// --- Arrival notification ---
// For a tool that takes bytes in from the event loop instead of waiting on the port: calls
// `onArrival` whenever bytes have come in on `port` (Qt's readyRead), from the event loop as
// they arrive and also inside this layer's own calls that take them in. Keep it short (note
// that bytes wait, start a timer) and call nothing of this layer from it. It stays with the
// port as it is now open: set it again after every open. An empty function removes it.
// 0 or a code.
int SetArrivalCallback(int port, std::function<void()> onArrival);

}  // namespace com
