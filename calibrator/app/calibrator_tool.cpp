#include "calibrator/app/calibrator_tool.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "calibrator/core/calibration_check.h"
#include "calibrator/core/calibrator_stores.h"
#include "common/calfile_reader.h"
#include "common/calibration_choice.h"
#include "common/com/com.h"
#include "common/textfile.h"
#include "common/ui/designer_file.h"

namespace calibrator {

namespace {

using Clock = std::chrono::steady_clock;

Tool& toolOf(void* data) { return *static_cast<Tool*>(data); }

constexpr int kMeans[] = {CAL_MEAN_L1, CAL_MEAN_L2, CAL_MEAN_L3, CAL_MEAN_L4};
constexpr int kStored[] = {CAL_STORED_L1, CAL_STORED_L2, CAL_STORED_L3, CAL_STORED_L4};
constexpr int kLampLabels[] = {CAL_LAMP1_LABEL, CAL_LAMP2_LABEL, CAL_LAMP3_LABEL, CAL_LAMP4_LABEL};
constexpr int kNames[] = {CAL_NAME1, CAL_NAME2, CAL_NAME3};
// The decade controls by row: 1 ppb, 10 ppb, 100 ppb, 1 ppm, 10 ppm.
constexpr int kDecadeControls[] = {CAL_DECADE_1PPB, CAL_DECADE_10PPB, CAL_DECADE_100PPB,
                                   CAL_DECADE_1PPM, CAL_DECADE_10PPM};
const char* const kBlankSignals = "\n\n\n\n\n\n";
// The date the saved text is formatted with: only the content counts.
constexpr qv::CalendarDate kAnyDate{2000, 1, 1};
constexpr int kQueue = 512;

void show(Tool& tool, int control, bool visible) {
    tool.ui.SetCtrlAttribute(tool.panel, control, ui::ATTR_VISIBLE, visible ? 1 : 0);
}

void showMeans(Tool& tool, bool visible) {
    for (int c : kMeans) show(tool, c, visible);
    show(tool, CAL_MEAN_FRAME, visible);
}

void showDecades(Tool& tool, bool visible) {
    for (int c : kDecadeControls) show(tool, c, visible);
}

void enable(Tool& tool, int timer, bool on) {
    tool.ui.SetCtrlAttribute(tool.panel, timer, ui::ATTR_ENABLED, on ? 1 : 0);
}

// The activity lamp. While bytes stream in it follows the phase, switched at most every
// kLampSeconds: a lamp switched with each of 960 bytes a second blinks no differently on a
// screen, and would cost a repaint a byte. Off, and the first on of a measurement, at once.
void setLamp(Tool& tool, int on, bool now) {
    const Clock::time_point at = Clock::now();
    if (!now && at - tool.lampSetAt < std::chrono::duration<double>(kLampSeconds)) return;
    tool.lampSetAt = at;
    tool.ui.SetCtrlVal(tool.panel, CAL_ACTIVITY, on);
}

// CAL_TIMER, the byte timer; switched only when it changes, as it is up to twice a byte.
void setIntake(Tool& tool, bool on) {
    if (tool.intakeOn == on) return;
    tool.intakeOn = on;
    enable(tool, CAL_TIMER, on);
}

// CAL_TIMER ticks while bytes may wait and a tick may take them in.
void armIntake(Tool& tool) {
    if (tool.acquiring && tool.portOpen && !tool.popupOpen) setIntake(tool, true);
}

// A popup with the byte timer stopped. The runtime drops its ticks while a popup is open, but a
// timer of 0 s left running would still fire on every pass of the popup's event loop: a whole
// processor core for as long as the popup stands.
template <typename Popup>
int guarded(Tool& tool, Popup popup) {
    tool.popupOpen = true;
    setIntake(tool, false);
    const int r = popup();
    tool.popupOpen = false;
    armIntake(tool);
    return r;
}
int guardedMessage(Tool& tool, const std::string& title, const std::string& text) {
    return guarded(tool, [&] { return tool.ui.MessagePopup(title, text); });
}
int guardedConfirm(Tool& tool, const std::string& title, const std::string& question,
                   ui::ConfirmDefault preset = ui::CONFIRM_DEFAULT_YES) {
    return guarded(tool, [&] { return tool.ui.ConfirmPopup(title, question, preset); });
}

// The message line, which shows the latest message, and standard error, which keeps them all.
void tell(Tool& tool, const std::string& text) {
    std::string line = text;
    while (!line.empty() && line.front() == '\n') line.erase(line.begin());
    std::fprintf(stderr, "%s\n", line.c_str());
    tool.ui.SetCtrlVal(tool.panel, CAL_MESSAGE, line);
    tool.instabilityTold = false;
}
void clearMessage(Tool& tool) {
    tool.ui.SetCtrlVal(tool.panel, CAL_MESSAGE, "");
    tool.instabilityTold = false;
}

// `first` as a sentence (a reason as the serial layer words it may begin in lower case and end
// without a full stop), followed by `then`.
std::string sentences(std::string first, const std::string& then = {}) {
    if (!first.empty())
        first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
    if (!first.empty() && std::string_view(".?!").find(first.back()) == std::string_view::npos)
        first += '.';
    return then.empty() ? first : first + " " + then;
}

// "COM7", with the device it stands for where that is another name ("COM7 (/dev/ttyUSB0)"):
// the device it was opened on, else the one it stands for now.
std::string portName(const Tool& tool) {
    const std::string name = com::PortLabel(tool.port);
    const std::string device = tool.portOpen ? tool.portDevice : com::PortDevice(tool.port);
    return device.empty() || device == name ? name : name + " (" + device + ")";
}

std::string standardName(const Tool& tool, int standard) {
    const char* listed = qv::kListedStandardNames[standard];
    return listed ? listed : tool.cal.standardNames[standard];
}

std::string joined(const std::vector<std::string>& parts, const std::string& between) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
    return text;
}

// The notes on the calibration file read at start-up, shown for the whole run so that no later
// message hides them: whether Store can write, how its file will differ from the one read, and
// the number of lamps.
std::string notes(const Tool& tool) {
    const std::string read = tool.readPath.filename().string();
    std::vector<std::string> lines;
    if (!tool.readProblem.empty())
        lines.push_back("Store writes nothing: " + read + " is not a whole calibration file (" +
                        tool.readProblem + ").");
    else if (auto problem = qv::calibrationProblem(tool.cal))
        lines.push_back("Store cannot write this calibration as it stands: " + *problem + ".");
    if (!tool.storeChanges.empty())
        lines.push_back("Store writes " + read + "'s calibration in the file's own layout: " +
                        joined(tool.storeChanges, "; ") + ".");
    if (!(tool.cal.lampCount >= 2 && tool.cal.lampCount <= 4)) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "\nIn CALIBRAT.DAT, the number of lamps must be 2 to 4. Found %3d",
                      tool.cal.lampCount);
        lines.push_back(text + 1);  // a line of its own here
    }
    return joined(lines, "\n");
}
void showNotes(Tool& tool) { tool.ui.SetCtrlVal(tool.panel, CAL_NOTES, notes(tool)); }

// The popup of a file the calibrator holds otherwise than it says, or cannot write back.
std::string unfitQuestion(const Tool& tool, const std::string& unwritable) {
    const std::string path = tool.readPath.string();
    if (!tool.readProblem.empty())
        return path + " is not a calibration file the calibrator can read as it stands:\n" +
               tool.readProblem +
               ".\nKept as it is, Store writes nothing from it.\n\nChoose another calibration "
               "file?";
    return path + ": what the calibrator read from it cannot be written back as it stands:\n" +
           unwritable +
           ".\nKept as it is, Store writes nothing until that is put right.\n\nChoose another "
           "calibration file?";
}

// Reads the calibration file. One the calibrator would hold otherwise than it says, or could
// not write back, gets one popup naming its first problem and offering another file; the
// notes then say so for the whole run, and how the file Store writes differs from this one.
// False when there was none and the person chose to end the calibrator.
bool readCalibration(Tool& tool) {
    // The file popups start in the current folder.
    const auto located = ui::locateCalibrationFileOrEnd(
        tool.ui, tool.projectDir, std::filesystem::current_path(), "the calibrator");
    if (!located) return false;
    tool.readPath = *located;
    for (;;) {
        std::string text;
        const qv::CalibrationRead read = qv::readCalibrationFile(tool.readPath, &text);
        tool.cal = read.cal;
        ReadOutlook outlook = outlookOf(read, text);
        tool.readProblem = outlook.misread;
        tool.storeChanges = std::move(outlook.changes);
        const auto unwritable = qv::calibrationProblem(read.cal);
        if (tool.readProblem.empty() && !unwritable) break;
        std::filesystem::path chosen;
        std::error_code ec;
        if (!tool.ui.ConfirmPopup(tool.readPath.filename().string(),
                                  unfitQuestion(tool, unwritable.value_or(""))) ||
            tool.ui.FileSelectPopup(ui::calibrationFileRequest(std::filesystem::current_path(),
                                                               "Locate a valid calibration file."),
                                    chosen) <= 0 ||
            !std::filesystem::is_regular_file(chosen, ec))
            break;
        tool.readPath = chosen;
    }
    if (const std::string told = notes(tool); !told.empty())
        std::fprintf(stderr, "%s\n", told.c_str());
    tool.framing = framingFor(tool.cal.loggerType);
    tool.savedText = qv::formatCalibration(tool.cal, kAnyDate);
    return true;
}

void bytesArrived(Tool& tool);

// Opens the port in use: 0, or the error code after the plain reason in the message line.
int openPort(Tool& tool) {
    const int opened = com::OpenComConfig(tool.port, "", 9600, 0, 8, 1, kQueue, kQueue);
    tool.portOpen = opened == 0;
    if (!tool.portOpen) {
        tell(tool, sentences("The instrument's port cannot be used: " +
                                 com::PlainReason(opened, portName(tool)),
                             "Choose its port in the Port box."));
        return opened;
    }
    tool.portDevice = com::PortDevice(tool.port);
    // A line begun on the link before (a cable pulled mid-line) never ends on this one.
    tool.line.reset();
    tool.requestPending = false;
    tool.skipLine = false;
    com::SetComTime(tool.port, 0.0);
    com::SetXMode(tool.port, 1);
    com::SetArrivalCallback(tool.port, [&tool] { bytesArrived(tool); });
    return 0;
}

// "Stored" shows the table as it now is, for the selected standard.
void showStored(Tool& tool) {
    for (int n = 0; n < qv::kLamps; ++n)
        tool.ui.SetCtrlVal(tool.panel, kStored[n],
                           static_cast<double>(tool.cal.lamp[n][tool.selected]));
}

void fillPanel(Tool& tool) {
    for (int t = 1; t <= qv::kTracers; ++t) {
        tool.ui.SetCtrlVal(tool.panel, kLampLabels[t - 1], tool.cal.standardNames[t]);
        tool.ui.SetCtrlVal(tool.panel, kNames[t - 1], tool.cal.standardNames[t]);
    }
    tool.ui.SetCtrlVal(tool.panel, CAL_LAMP4_LABEL, "Turbidity");
    for (int k = 0; k < qv::kStandards; ++k)
        tool.ui.InsertListItem(tool.panel, CAL_STANDARDS, -1, standardName(tool, k), k);
    tool.ui.SetCtrlVal(tool.panel, CAL_SIGNALS, kBlankSignals);
    tool.ui.SetCtrlVal(tool.panel, CAL_PORT, tool.port);
    showDecades(tool, false);
    showStored(tool);  // of the water blank, the list's first item
}

void portLost(Tool& tool, int code);

void requestLine(Tool& tool) {
    tool.lastHeard = Clock::now();
    tool.requestPending = true;
    const int sent = com::ComWrtByte(tool.port, kRequest);
    // A request held back by the instrument's XOFF is no failure; the watch tells a silence.
    if (sent < 0 && sent != com::kErrTimeout) portLost(tool, sent);
}

void resetMean(Tool& tool) {
    showMeans(tool, false);
    tool.mean.reset();
    tool.framesSinceNo = -1;
    if (tool.instabilityTold) clearMessage(tool);
}

// Whether a frame of this measurement has a place in the tables.
bool storesSomething(const Tool& tool) {
    return tool.code == kLampCode || tracerOf(tool.selected) > 0;
}
// Where the frames of the running measurement go with `standard` selected.
std::string destination(const Tool& tool, int standard) {
    const std::string name = standardName(tool, standard);
    if (tool.code == kLampCode)
        return name + "'s lamp signals" + (tracerOf(standard) > 0 ? " and 100 ppb point" : "");
    const std::string point = std::string(qv::kDecadeNames[rowOf(tool.code)]) + " point";
    if (tracerOf(standard) == 0) return "nowhere (a " + point + " needs a tracer)";
    return name + "'s " + point;
}
// What is being measured, beside the Receiving lamp.
void showMeasuring(Tool& tool) {
    tool.ui.SetCtrlVal(tool.panel, CAL_MEASURING,
                       tool.acquiring ? "Measuring: " + destination(tool, tool.selected) : "");
}

void tellIfNothingStored(Tool& tool) {
    if (!tool.acquiring || storesSomething(tool)) return;
    tell(tool, std::string("A ") + qv::kDecadeNames[rowOf(tool.code)] +
                   " measurement stores nothing while " + standardName(tool, tool.selected) +
                   " is selected: select a tracer, or press Store to end it.");
}

// The acquisition has stopped getting frames: the lamp goes off, Start comes back and the
// message line says why.
void stalled(Tool& tool, const std::string& why) {
    tool.silenceTold = true;
    tool.phase = -1;
    setLamp(tool, 0, true);
    show(tool, CAL_START, true);
    tell(tool, why);
}

void portLost(Tool& tool, int code) {
    const std::string why =
        sentences(com::PlainReason(code, portName(tool)), "Put it right and press Start.");
    tool.portOpen = false;
    setIntake(tool, false);
    stalled(tool, why);
}

std::string silenceReason(const Tool& tool) {
    if (tool.faultSeen)
        return "The instrument reports a hardware fault: check the hardware (Compact Flash "
               "card?) and press Start again.";
    if (tool.rejectedLength > 0) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "The instrument sends lines of %zu characters, but logger type %d of the "
                      "calibration file takes lines of %d or %d: no frame is accepted. The "
                      "instrument's logger type must match the file's.",
                      tool.rejectedLength, tool.cal.loggerType, tool.framing.shortLength(),
                      tool.framing.shortLength() + qv::kLampBlockLength);
        return text;
    }
    return sentences(com::PlainReason(com::kErrTimeout, portName(tool), tool.silenceSeconds));
}

// What waits in the input, and the line under way, answer requests made while the probe was
// in the standard before: a measurement starts without them. When the answer to the last
// request has not ended among them, its rest is still to come, so the next line is skipped
// in place of asking again, which would put two lines in flight.
void dropEarlierAnswer(Tool& tool) {
    bool content = tool.line.receiveIndex() > 0;
    bool ended = false;
    char bytes[kQueue];
    // Bounded, for an instrument that streams on its own as fast as they are read.
    for (int round = 0; round < 8 && com::GetInQLen(tool.port) > 0; ++round) {
        const int got = com::ComRd(tool.port, bytes, kQueue);
        for (int i = 0; i < got; ++i) {
            const auto c = static_cast<signed char>(bytes[i]);
            if (c == '\n' || c == '\r') {
                ended = ended || content;
                content = false;
            } else if (c >= 10) {
                content = true;
            }
        }
    }
    tool.line.reset();
    // A request unanswered for the silence time is taken to be lost.
    const bool recent =
        Clock::now() - tool.lastHeard < std::chrono::duration<double>(tool.silenceSeconds);
    tool.skipLine = tool.requestPending && !ended && recent && !tool.silenceTold;
    tool.requestPending = tool.skipLine;
}

// The common steps of every start control; `code` is the standard code it sets, if any.
// False, after a popup saying why, when the port cannot be opened: nothing starts.
bool startMeasurement(Tool& tool, std::optional<int> code, bool showActivity) {
    if (!tool.portOpen) {
        if (const int failed = openPort(tool); failed != 0) {
            guardedMessage(
                tool, "Serial port",
                sentences("No measurement started: " + com::PlainReason(failed, portName(tool))) +
                    "\nChoose the instrument's port in the Port box, then start "
                    "again.");
            return false;
        }
    }
    if (code) tool.code = *code;
    show(tool, CAL_START, false);
    show(tool, CAL_STORE, true);
    show(tool, CAL_RESET, true);
    tool.framesSinceStart = 0;
    tool.droppedSinceStart = 0;
    dropEarlierAnswer(tool);
    tool.silenceTold = false;
    tool.rejectedLength = 0;
    tool.faultSeen = false;
    clearMessage(tool);
    if (tool.skipLine)
        tool.lastHeard = Clock::now();  // the watch waits for that line as for an answer
    else
        requestLine(tool);
    tool.ui.Delay(kStartDelay);
    tool.acquiring = true;
    enable(tool, CAL_WATCH, true);
    if (showActivity) show(tool, CAL_ACTIVITY, true);
    if (!tool.portOpen) return true;  // the request failed, and the message line says why
    tool.phase = 1;
    setLamp(tool, 1, true);
    tellIfNothingStored(tool);
    showMeasuring(tool);
    armIntake(tool);
    return true;
}

void showPoint(Tool& tool, int row) {
    const int tracer = tracerOf(tool.selected);
    if (tracer == 0) return;
    tool.ui.SetCtrlVal(tool.panel, kDecadeControls[row],
                       static_cast<double>(tool.cal.curve[row][tracer - 1]));
}

void storeFrame(Tool& tool) {
    const Stored stored = calibrator::storeFrame(tool.cal, tool.selected, tool.code, tool.mean);
    if (stored.lamps) {
        for (int n = 0; n < qv::kLamps; ++n)
            tool.ui.SetCtrlVal(tool.panel, kMeans[n],
                               static_cast<double>(tool.cal.lamp[n][tool.selected]));
        showMeans(tool, true);
        showStored(tool);
    }
    if (stored.row >= 0) showPoint(tool, stored.row);
}

// A line of an accepted length whose lamp blocks do not all read holds no measurement: it
// neither enters the mean nor is stored, and the message line counts it.
void dropFrame(Tool& tool, const Frame& frame) {
    ++tool.droppedSinceStart;
    const std::string_view block =
        blockText(tool.line.line(), tool.framing.prefixLength, frame.unreadBlock);
    tell(tool, "A measurement line was dropped: its lamp " + std::to_string(frame.unreadBlock + 1) +
                   " block " + qv::quotedText(block) +
                   " is not a tag and four numbers. Dropped since Start: " +
                   std::to_string(tool.droppedSinceStart) + " of " +
                   std::to_string(tool.droppedSinceStart + tool.framesSinceStart) + " lines.");
}

// The instability of the frame just tested, in the message line.
void tellInstability(Tool& tool, const Frame& frame, const Stability& stability) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "Not stable yet: lamp %d gives %.2f mV, %d mV (%.1f %%) off its running mean "
                  "of %.2f mV. Reset mean starts the mean again.",
                  frame.reference + 1, static_cast<double>(frame.largest), stability.deviation,
                  100.0 * static_cast<double>(stability.relative),
                  static_cast<double>(tool.mean.mean(frame.reference)));
    // Frame by frame, so not onto standard error as other messages.
    tool.ui.SetCtrlVal(tool.panel, CAL_MESSAGE, text);
    tool.instabilityTold = true;
}

// The stability test of a frame. After a No the question waits kAskAgainFrames frames and
// askAgainSeconds; meanwhile, and after each No, the message line shows the instability.
void testFrame(Tool& tool, const Frame& frame) {
    const Stability stability = testStability(frame, tool.mean);
    if (tool.framesSinceNo >= 0) ++tool.framesSinceNo;
    if (!stability.ask) {
        if (tool.instabilityTold) clearMessage(tool);
        return;
    }
    const std::chrono::duration<double> sinceNo = Clock::now() - tool.noAt;
    if (tool.framesSinceNo >= 0 &&
        (tool.framesSinceNo < kAskAgainFrames || sinceNo.count() < tool.askAgainSeconds)) {
        tellInstability(tool, frame, stability);
        return;
    }
    if (guardedConfirm(tool, "Stability not achieved yet. Click the reset button",
                       "Reset mean value now?")) {
        resetMean(tool);
        return;
    }
    tool.framesSinceNo = 0;
    tool.noAt = Clock::now();
    tellInstability(tool, frame, stability);
}

void processFrame(Tool& tool) {
    const Frame frame = decodeFrame(tool.line.line(), tool.framing.prefixLength);
    tool.rejectedLength = 0;
    if (!frame.whole()) {
        tool.silenceTold = false;
        dropFrame(tool, frame);
        return;
    }
    tool.mean.add(frame);
    ++tool.framesSinceStart;
    if (tool.silenceTold) clearMessage(tool);
    tool.silenceTold = false;
    tool.ui.SetCtrlVal(tool.panel, CAL_SIGNALS, signalsText(frame));
    storeFrame(tool);
    testFrame(tool, frame);
}

// One byte taken in, into the line it belongs to.
void takeByte(Tool& tool, int byte) {
    tool.phase = -tool.phase;
    setLamp(tool, (tool.phase + 1) / 2, false);
    const LineEvent event = tool.line.take(byte, tool.framing);
    if (event != LineEvent::none && !tool.line.line().empty()) {
        tool.requestPending = false;
        if (tool.skipLine) {  // the answer to a request of the measurement before
            tool.skipLine = false;
            requestLine(tool);
            return;
        }
    }
    switch (event) {
        case LineEvent::frame:
            processFrame(tool);
            tool.phase = -1;
            setLamp(tool, 0, true);
            requestLine(tool);
            break;
        case LineEvent::fault:
            tool.faultSeen = true;
            guardedMessage(tool, "Problem...",
                           "Check the hardware (Compact Flash card?) and restart");
            break;
        case LineEvent::rejected:
            if (!tool.line.line().empty()) tool.rejectedLength = tool.line.line().size();
            break;
        case LineEvent::none:
            break;
    }
}

// How many bytes one read may take: no further than the end of the shortest accepted line still
// ahead, so that while the frame's stability question is open the bytes after the line wait in
// the input queue, as when one byte was taken in a tick.
int readLimit(const Tool& tool) {
    const int taken = static_cast<int>(tool.line.receiveIndex());
    for (int end : {tool.framing.shortLength(), tool.framing.shortLength() + qv::kLampBlockLength})
        if (taken <= end) return end - taken + 1;  // the line's characters and its line end
    return kQueue;
}

// Takes in the bytes that wait while the measurement runs, and processes them one at a time and
// in order. Bytes that come in meanwhile are left to the byte timer, so an instrument that sends
// faster than they are taken in never keeps the event loop from the window.
void takeWaiting(Tool& tool) {
    ++tool.busy;
    tool.arrivedMeanwhile = false;
    tool.lastIntake = Clock::now();
    bool more = false;
    if (tool.acquiring && tool.portOpen && !tool.popupOpen) {
        char bytes[kQueue];
        const int limit = readLimit(tool);
        const int got = com::ComRd(tool.port, bytes, limit);
        if (got < 0) portLost(tool, got);
        more = got == limit;
        for (int i = 0; i < got && tool.acquiring && tool.portOpen; ++i)
            takeByte(tool, static_cast<unsigned char>(bytes[i]));
    }
    if (!more && !tool.arrivedMeanwhile) setIntake(tool, false);
    --tool.busy;
}

// Whether the line under way may have ended among the bytes come since they were last taken in:
// the link carries no more than one byte per kByteSeconds.
bool lineMayHaveEnded(const Tool& tool) {
    const std::chrono::duration<double> since = Clock::now() - tool.lastIntake;
    const double arrived = (since.count() + kAdapterLatency) / kByteSeconds;
    return static_cast<double>(tool.line.receiveIndex()) + arrived >= tool.framing.shortLength();
}

// The port's arrival notification. The bytes are taken in at once where they may end the line,
// so the next request goes out without delay; else, and while a callback of the panel or a
// popup is under way, the byte timer takes them in.
void bytesArrived(Tool& tool) {
    const bool meanwhile = tool.busy > 0 || tool.popupOpen;
    if (meanwhile) tool.arrivedMeanwhile = true;
    if (meanwhile || !lineMayHaveEnded(tool))
        armIntake(tool);
    else
        takeWaiting(tool);
}

// Every callback of the panel runs as `busy`, so that no arrival takes bytes in meanwhile.
template <ui::Callback callback>
int whileBusy(int panel, int control, int event, void* data, int eventData1, int eventData2) {
    Tool& tool = toolOf(data);
    ++tool.busy;
    const int result = callback(panel, control, event, data, eventData1, eventData2);
    --tool.busy;
    return result;
}

// Left click: a decade measurement (or, for 100 ppb, a lamp measurement) with its code;
// right click: the clears of that decade.
int decade(void* data, int event, int code) {
    Tool& tool = toolOf(data);
    if (event == ui::EVENT_LEFT_CLICK) {
        startMeasurement(tool, code, true);
    } else if (event == ui::EVENT_RIGHT_CLICK) {
        for (int row : clearPoints(tool.cal, tracerOf(tool.selected), code)) showPoint(tool, row);
    }
    return 0;
}

int rename(void* data, int event, int tracer) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    std::string name;
    tool.ui.GetCtrlVal(tool.panel, kNames[tracer - 1], name);
    std::string& current = tool.cal.standardNames[tracer];
    if (name == current) return 0;
    if (const std::string problem = tracerNameProblem(name); !problem.empty()) {
        guardedMessage(tool, "Tracer name", problem + " \"" + current + "\" is kept.");
        tool.ui.SetCtrlVal(tool.panel, kNames[tracer - 1], current);
        return 0;
    }
    current = name;
    tool.ui.SetCtrlVal(tool.panel, kLampLabels[tracer - 1], name);
    tool.ui.ReplaceListItem(tool.panel, CAL_STANDARDS, tracer, name, tracer);
    showNotes(tool);  // the name may have been what kept Store from writing
    return 0;
}

// Ends the running measurement, as every store does.
void endMeasurement(Tool& tool) {
    tool.acquiring = false;
    tool.code = kLampCode;
    setIntake(tool, false);
    enable(tool, CAL_WATCH, false);
    // Start too, which a stall showed: it comes back with the next selection, as after any store.
    for (int c : {CAL_START, CAL_STORE, CAL_RESET, CAL_ACTIVITY}) show(tool, c, false);
    tool.ui.SetCtrlVal(tool.panel, CAL_SIGNALS, kBlankSignals);
    showMeans(tool, false);
    showMeasuring(tool);
    if (tool.instabilityTold) clearMessage(tool);
}

// Whether the tables hold what is not in "calibrat.new" (nor in the file read, before a store).
bool unstored(const Tool& tool) {
    return qv::formatCalibration(tool.cal, kAnyDate) != tool.savedText;
}

// A selection during a measurement moves where its frames go: asked first.
bool selectionAgreed(Tool& tool, int index) {
    if (!tool.acquiring || index == tool.selected) return true;
    const std::string name = standardName(tool, index);
    return guardedConfirm(tool, "Measurement running",
                          "The frames of this measurement go to " +
                              destination(tool, tool.selected) + ". With " + name +
                              " selected, those that follow go to " + destination(tool, index) +
                              ", in place of what it holds, and the running mean starts "
                              "afresh.\n\nMeasure " +
                              name + " from now on?",
                          ui::CONFIRM_DEFAULT_NO) != 0;
}

// How the file written differs from the one read, for the popup of a store.
std::string storedChanges(const Tool& tool) {
    if (tool.storeChanges.empty()) return {};
    return "\n\nIt differs from " + tool.readPath.filename().string() +
           ", read at start-up, in the file's own layout: " + joined(tool.storeChanges, "; ") + ".";
}

}  // namespace

ui::PanelDef panelDef() {
    using K = ui::ControlKind;
    ui::PanelDef def{
        kPanelFile,
        CAL,
        {
            {CAL_STANDARDS, "standardsList", K::ListBox, whileBusy<lbox>},
            {CAL_LAMP1_LABEL, "lamp1Label", K::TextMessage},
            {CAL_LAMP2_LABEL, "lamp2Label", K::TextMessage},
            {CAL_LAMP3_LABEL, "lamp3Label", K::TextMessage},
            {CAL_LAMP4_LABEL, "lamp4Label", K::TextMessage},
            {CAL_NAME1, "name1Edit", K::String, whileBusy<r0>},
            {CAL_NAME2, "name2Edit", K::String, whileBusy<r1>},
            {CAL_NAME3, "name3Edit", K::String, whileBusy<r2>},
            {CAL_SIGNALS, "signalsText", K::TextMessage},
            {CAL_ACTIVITY, "activityLed", K::Led},
            {CAL_MEAN_L1, "meanL1", K::NumericDisplay},
            {CAL_MEAN_L2, "meanL2", K::NumericDisplay},
            {CAL_MEAN_L3, "meanL3", K::NumericDisplay},
            {CAL_MEAN_L4, "meanL4", K::NumericDisplay},
            {CAL_MEAN_FRAME, "meanFrame", K::Decoration},
            {CAL_STORED_L1, "storedL1", K::NumericDisplay},
            {CAL_STORED_L2, "storedL2", K::NumericDisplay},
            {CAL_STORED_L3, "storedL3", K::NumericDisplay},
            {CAL_STORED_L4, "storedL4", K::NumericDisplay},
            {CAL_DECADE_1PPB, "decade1ppb", K::NumericDisplay, whileBusy<ppb1>},
            {CAL_DECADE_10PPB, "decade10ppb", K::NumericDisplay, whileBusy<ppb10>},
            {CAL_DECADE_100PPB, "decade100ppb", K::NumericDisplay, whileBusy<ppb100>},
            {CAL_DECADE_1PPM, "decade1ppm", K::NumericDisplay, whileBusy<ppm1>},
            {CAL_DECADE_10PPM, "decade10ppm", K::NumericDisplay, whileBusy<ppm10>},
            {CAL_START, "startButton", K::CommandButton, whileBusy<calibr>},
            {CAL_STORE, "storeButton", K::CommandButton, whileBusy<save>},
            {CAL_RESET, "resetButton", K::CommandButton, whileBusy<reseta>},
            {CAL_QUIT, "quitButton", K::CommandButton, whileBusy<Quit>},
            {CAL_TIMER, "acquisitionTimer", K::Timer, whileBusy<Acqchk>, {}, ui::Value(0)},
            {CAL_MESSAGE, "messageLine", K::TextMessage},
            {CAL_PORT, "portBox", K::Numeric, whileBusy<comport>},
            {CAL_WATCH, "watchTimer", K::Timer, whileBusy<watch>, {}, ui::Value(0)},
            {CAL_NOTES, "fileNotes", K::TextMessage},
            {CAL_MEASURING, "measuringLabel", K::TextMessage},
        }};
    def.closeControl = CAL_QUIT;
    def.designer = ui::panelFile("calibrator.ui");
    return def;
}

int start(Tool& tool) {
    tool.ui.RegisterPanel(panelDef());
    tool.panel = tool.ui.LoadPanel(0, kPanelFile, CAL);
    if (tool.panel < 0) return -1;
    tool.ui.SetCallbackData(tool.panel, &tool);
    tool.ui.DisplayPanel(tool.panel);
    tool.projectDir = tool.ui.GetProjectDir();
    tool.ui.SetPanelAttribute(tool.panel, ui::ATTR_TITLE, kTitle);
    for (int c : {CAL_START, CAL_STORE, CAL_RESET, CAL_ACTIVITY}) show(tool, c, false);
    showMeans(tool, false);
    tool.writePath = tool.projectDir / qv::kNewCalibrationName;
    if (!readCalibration(tool)) return kEnded;
    tool.port =
        tool.cal.serialPort >= 1 && tool.cal.serialPort <= com::kMaxPort ? tool.cal.serialPort : 1;
    openPort(tool);
    tool.line.reset();
    fillPanel(tool);
    showNotes(tool);
    tool.ui.SetCtrlAttribute(tool.panel, CAL_TIMER, ui::ATTR_INTERVAL, kTickSeconds);
    tool.ui.SetCtrlAttribute(tool.panel, CAL_WATCH, ui::ATTR_INTERVAL, kWatchSeconds);
    setIntake(tool, false);
    enable(tool, CAL_WATCH, false);
    return 0;
}

int run(ui::Runtime& runtime) {
    Tool tool(runtime);
    const int started = start(tool);
    if (started < 0) return -1;
    if (started == 0) runtime.RunUserInterface();
    runtime.DiscardPanel(tool.panel);
    com::CloseCom(tool.port);
    return 0;
}

bool writeNewCalibration(Tool& tool, qv::CalendarDate date) {
    const std::string file = tool.writePath.filename().string();
    // What was read from a file that is not whole is not what the file says: it is not
    // written on as a calibration.
    if (!tool.readProblem.empty()) {
        guardedMessage(tool, file,
                       file + " was not written: " + tool.readPath.filename().string() +
                           ", read at start-up, is not a whole calibration file (" +
                           tool.readProblem +
                           ").\nStart the calibrator with a whole calibration file; "
                           "\"qorvent calibration check\" shows what is wrong with this one.");
        return false;
    }
    if (auto problem = qv::calibrationProblem(tool.cal)) {
        guardedMessage(tool, file,
                       file + " was not written: " + *problem +
                           ".\nNothing was written; the measurement goes on.");
        return false;
    }
    for (size_t i = 0; i < qv::tracersWithGaps(tool.cal).size(); ++i)
        guardedMessage(tool, "", "Missing concentration in between!");
    const qv::FileResult written = qv::writeCalibration(tool.writePath, tool.cal, date);
    if (written) {
        tool.savedText = qv::formatCalibration(tool.cal, kAnyDate);
        return true;
    }
    guardedMessage(tool, file,
                   "The calibration was not saved: " + written.error +
                       "\nThe measurement goes on; free the folder and store again.");
    return false;
}

int lbox(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    int index = 0;
    if (tool.ui.GetCtrlIndex(tool.panel, CAL_STANDARDS, index) < 0 || index < 0) return 0;
    if (!selectionAgreed(tool, index)) {
        tool.ui.SetCtrlIndex(tool.panel, CAL_STANDARDS, tool.selected);
        return 0;
    }
    tool.mean.reset();
    tool.selected = index;
    showStored(tool);
    show(tool, CAL_START, true);
    show(tool, CAL_ACTIVITY, true);
    const int tracer = tracerOf(index);
    if (tracer > 0)
        for (int row = 0; row < qv::kDecades; ++row) showPoint(tool, row);
    showDecades(tool, tracer > 0);
    tellIfNothingStored(tool);
    showMeasuring(tool);
    return 0;
}

int calibr(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_LEFT_CLICK) startMeasurement(toolOf(data), std::nullopt, false);
    return 0;
}

int ppb1(int, int, int event, void* data, int, int) { return decade(data, event, k1ppbCode); }
int ppb10(int, int, int event, void* data, int, int) { return decade(data, event, k10ppbCode); }
int ppm1(int, int, int event, void* data, int, int) { return decade(data, event, k1ppmCode); }
int ppm10(int, int, int event, void* data, int, int) { return decade(data, event, k10ppmCode); }
int ppb100(int, int, int event, void* data, int, int) {
    // 100 ppb is the tracer's lamp measurement; its point cannot be cleared.
    if (event == ui::EVENT_LEFT_CLICK) decade(data, event, kLampCode);
    return 0;
}

int r0(int, int, int event, void* data, int, int) { return rename(data, event, 1); }
int r1(int, int, int event, void* data, int, int) { return rename(data, event, 2); }
int r2(int, int, int event, void* data, int, int) { return rename(data, event, 3); }

int save(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_LEFT_CLICK) return 0;
    Tool& tool = toolOf(data);
    const std::string path = tool.writePath.string();
    std::string told;
    if (tool.acquiring && tool.framesSinceStart == 0)
        told = "No frame came in since the measurement started: nothing was stored for " +
               standardName(tool, tool.selected) + ".\n";
    int month = 0, day = 0, year = 0;
    tool.ui.GetSystemDate(month, day, year);
    const qv::CalendarDate today{year, month, day};
    // Written whenever the file on disk is not what a store writes now, so that an older
    // "calibrat.new" (of an earlier session, or another calibration) never stands as if it
    // were this one; one that already holds it byte for byte is left as it is.
    std::string onDisk;
    const bool holds = tool.readProblem.empty() &&
                       qv::readCalibrationBytes(tool.writePath, onDisk) &&
                       onDisk == qv::formatCalibration(tool.cal, today);
    // Nothing changes until the file is in place, so a failed store can simply be repeated.
    if (!holds && !writeNewCalibration(tool, today)) return 0;
    if (holds) tool.savedText = qv::formatCalibration(tool.cal, kAnyDate);
    endMeasurement(tool);
    showStored(tool);
    if (!holds)
        guardedMessage(tool, "Calibration stored",
                       told + "The calibration is written to\n" + path +
                           "\nRename it to Calibrat.dat to use it." + storedChanges(tool));
    else
        guardedMessage(tool, "Nothing stored",
                       told + path + "\nalready holds this calibration; it was not written again.");
    return 0;
}

int reseta(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_LEFT_CLICK) resetMean(toolOf(data));
    return 0;
}

int Acqchk(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_TIMER_TICK) takeWaiting(toolOf(data));
    return 0;
}

int watch(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_TIMER_TICK) return 0;
    Tool& tool = toolOf(data);
    if (!tool.acquiring || tool.popupOpen) return 0;
    if (tool.portOpen) {
        const int waiting = com::GetInQLen(tool.port);
        if (waiting < 0) {
            portLost(tool, waiting);
            return 0;
        }
        if (waiting > 0) armIntake(tool);
    }
    const std::chrono::duration<double> quiet = Clock::now() - tool.lastHeard;
    if (!tool.silenceTold && quiet.count() >= tool.silenceSeconds)
        stalled(tool, silenceReason(tool));
    return 0;
}

int comport(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    int chosen = 0;
    tool.ui.GetCtrlVal(tool.panel, CAL_PORT, chosen);
    if (chosen == tool.port && tool.portOpen) return 0;
    if (tool.portOpen) com::CloseCom(tool.port);
    tool.port = chosen;
    if (openPort(tool) != 0) return 0;
    const std::string opened = portName(tool) + " is open";
    if (tool.acquiring)
        stalled(tool, opened + ": press Start to go on measuring.");
    else
        tell(tool, opened + ".");
    return 0;
}

int Quit(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    if (unstored(tool) &&
        !guardedConfirm(tool, "Quit",
                        "What was measured or renamed since the calibration was read or last "
                        "stored is not in " +
                            tool.writePath.filename().string() +
                            ": it is lost when the calibrator ends.\n\nQuit without storing it?",
                        ui::CONFIRM_DEFAULT_NO))
        return 0;
    tool.ui.QuitUserInterface(0);
    return 0;
}

}  // namespace calibrator
