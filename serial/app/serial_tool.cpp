#include "serial/app/serial_tool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/com/com.h"
#include "common/ui/designer_file.h"
#include "serial/core/serial_capture.h"
#include "serial/core/serial_exchange.h"
#include "serial/core/serial_fetch_record.h"
#include "serial/core/serial_settings.h"
#include "serial/core/serial_texts.h"

namespace serial {

namespace {

using ui::ControlKind;
using ui::ListItem;

// `data` is the address given to SetCallbackData when a panel was loaded. The Tool is a local of
// run, so it lives as long as the event loop that makes the callbacks.
Tool& toolOf(void* data) { return *static_cast<Tool*>(data); }

// Label and value are the same number, so a ring filled with these gives back a figure that can go
// to the port as it is.
std::vector<ListItem> numberItems(std::initializer_list<int> values) {
    std::vector<ListItem> items;
    for (int v : values) items.push_back({std::to_string(v), v});
    return items;
}

std::vector<ListItem> portItems() {
    std::vector<ListItem> items;
    for (int n = com::kFirstProbedPort; n <= com::kLastProbedPort; ++n)
        items.push_back({com::PortLabel(n), n});
    return items;
}

// Each entry's value equals its position, so it makes no difference whether a ring is read by
// value or, as the send and read code does, by index.
const std::vector<ListItem> kTerminators = {{"None", 0}, {"CR (13)", 1}, {"LF (10)", 2}};

void message(Tool& tool, const std::string& text) { tool.ui.MessagePopup(kMessageTitle, text); }

// Ranges of the configuration panel's numbers, set the same way in every backend.
void limitConfigNumbers(Tool& tool) {
    // Works on config_handle, so the panel has to be loaded before this runs.
    auto range = [&tool](int control, double low, double high) {
        tool.ui.SetCtrlAttribute(tool.config_handle, control, ui::ATTR_MIN_VALUE, low);
        tool.ui.SetCtrlAttribute(tool.config_handle, control, ui::ATTR_MAX_VALUE, high);
    };
    range(CONFIG_INPUTQ, 28, 65516);
    range(CONFIG_OUTPUTQ, 28, 65516);
    range(CONFIG_TIMEOUT, 0.0, 3600.0);
}

void readSettingsFile(Tool& tool) {
    const RememberedSettings remembered =
        serial::readSettingsFile(tool.proj_dir / kSettingsFileName);
    if (!remembered.found) return;
    if (remembered.havePort) tool.port.comport = remembered.port;
    if (remembered.haveName) {
        tool.copy_data = remembered.name;
        tool.ui.SetCtrlVal(tool.panel_handle, PANEL_FILE_NAME, tool.copy_data);
    }
    if (!remembered.problem.empty()) tool.ui.MessagePopup(kSettingsFileName, remembered.problem);
}

// The port as the user knows it.
std::string portName(const Tool& tool) {
    return tool.port.devicename.empty() ? com::PortLabel(tool.port.comport) : tool.port.devicename;
}

// `text` ended as a sentence: a full stop unless it ends in one or in a question mark.
std::string sentence(std::string text) {
    // An empty text stays empty, so an unknown reason does not turn into a lone full stop.
    if (!text.empty() && text.back() != '?' && text.back() != '.') text += '.';
    return text;
}

// `text` with a capital first letter.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The plain reason behind a port error, as a sentence of its own.
std::string plainSentence(const Tool& tool, int code) {
    return sentence(capitalised(com::PlainReason(code, portName(tool), tool.port.timeout)));
}

// The exchange with the instrument on the port in use.
Exchange exchangeOf(Tool& tool, ExchangeSink sink = {}) {
    return Exchange(tool.port.comport, portName(tool), tool.port.timeout, std::move(sink));
}

// Quit or the window's close button end a wait on the line.
std::function<bool()> stopCheckOf(Tool& tool) {
    return [&tool] { return tool.ui.StopRequested(); };
}

// Called at the start of each capture, so a changed count or terminator counts from the next
// capture on, not in one that is running.
void readCaptureControls(Tool& tool) {
    tool.ui.GetCtrlVal(tool.panel_handle, PANEL_READ_COUNT, tool.read_cnt);
    tool.ui.GetCtrlIndex(tool.panel_handle, PANEL_READ_TERM, tool.read_term_index);
    tool.read_term = readTerminator(tool.read_term_index, tool.read_term);
}

// Lines and bytes so far, at most a few times a second: the label repaints with them.
class ProgressShown {
  public:
    ProgressShown(Tool& tool, std::string name) : tool_(tool), name_(std::move(name)) {}
    void operator()(const CaptureResult& r) {
        const auto now = std::chrono::steady_clock::now();
        // The first call shows at once, later ones when 200 ms have passed since the last display,
        // which makes five a second at most. The final count may be skipped here;
        // reportCaptureFile then overwrites the label with the full result.
        if (shownOnce_ && now - last_ < std::chrono::milliseconds(200)) return;
        shownOnce_ = true;
        last_ = now;
        tool_.ui.SetCtrlVal(tool_.panel_handle, PANEL_CAPTURE_INFO,
                            "Receiving " + name_ + ": " + linesText(r.lines) + ", " +
                                std::to_string(r.bytes) + " bytes so far");
    }

  private:
    Tool& tool_;
    std::string name_;
    bool shownOnce_ = false;
    std::chrono::steady_clock::time_point last_;
};

// Runs a capture into `file` (when it opened), showing its progress; Quit or the window's close
// button end it (the runtime quits when the callback returns). Then shows the last block and the
// port's error.
CaptureOutcome runCapture(Tool& tool, CaptureKind kind, CaptureFile& file,
                          const std::string& name) {
    ExchangeSink sink;
    sink.line = [&tool](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), tool.console);
        std::fputc('\n', tool.console);
        std::fflush(tool.console);
    };
    sink.afterLine = [&tool] { tool.ui.Delay(1.0); };
    sink.betweenReads = [&tool] { tool.ui.ProcessDrawEvents(); };
    sink.progress = ProgressShown(tool, name);
    sink.stopRequested = stopCheckOf(tool);
    const CaptureOutcome got =
        exchangeOf(tool, std::move(sink)).capture({kind, tool.read_cnt, tool.read_term}, &file);
    if (got.result.noSuchFile) tool.ui.MessagePopup("", kNoSuchFile);
    file.close();
    tool.tbox_read_data = textBoxText(got.result);
    tool.ui.SetCtrlVal(tool.panel_handle, PANEL_READ_TEXT, tool.tbox_read_data);
    tool.RS232Error = got.error;
    if (tool.RS232Error != 0) DisplayRS232Error(tool);
    return got;
}

// The most of what came before a send that the text box shows; all of it is counted.
constexpr long kShownBeforeSend = 64 * 1024;

// What the instrument sent before a send goes to the text box as it comes, and is counted.
std::function<void(std::string_view)> shownBeforeSend(Tool& tool) {
    tool.bytes_before_send = 0;
    return [&tool](std::string_view bytes) {
        const long room = std::max(0L, kShownBeforeSend - tool.bytes_before_send);
        tool.bytes_before_send += static_cast<long>(bytes.size());
        std::string text(bytes.substr(0, static_cast<size_t>(std::min<long>(room, bytes.size()))));
        // The text box holds text: a zero byte would end it.
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        if (!text.empty()) tool.ui.SetCtrlVal(tool.panel_handle, PANEL_READ_TEXT, text);
    };
}

// " (1200 bytes that came before the send are in the text box)", for the status line.
std::string beforeSendText(const Tool& tool) {
    const long n = tool.bytes_before_send;
    if (n == 0) return {};
    return " (" + std::to_string(n) + (n == 1 ? " byte" : " bytes") +
           " that came before the send " +
           (n > kShownBeforeSend
                ? "came, the first " + std::to_string(kShownBeforeSend) + " of them in the text box"
                : std::string(n == 1 ? "is" : "are") + " in the text box") +
           ")";
}

// What the capture wrote, for the panel; what went wrong with its file, for a popup.
void reportCaptureFile(Tool& tool, const CaptureOutcome& run, const std::string& name,
                       const std::string& problem) {
    const CaptureResult& result = run.result;
    std::string info;
    bool popup = true;
    std::string reason;
    if (tool.read_term != 0 && problem.empty()) reason = run.reason;
    if (!problem.empty()) {
        info = "Nothing saved" + beforeSendText(tool) + ": " + problem;
    } else if (!reason.empty()) {
        info = sentence(linesText(result.lines) + " appended to " + name + beforeSendText(tool) +
                        "; the file is incomplete: " + reason);
        // A port error has had its report already.
        popup = result.writeFailed || result.stopped || run.inputLost || result.moreAfterMark;
    } else {
        // Capture files always lie beside the program: the name says enough.
        info = linesText(result.lines) + " appended to " + name + beforeSendText(tool);
        popup = false;
    }
    tool.ui.SetCtrlVal(tool.panel_handle, PANEL_CAPTURE_INFO, info);
    if (popup) tool.ui.MessagePopup("Capture", info);
}

// The quit command's work: refused while output waits; else the port closes and the run ends.
void quit(Tool& tool) {
    if (tool.port_open) {
        tool.outqlen = com::GetOutQLen(tool.port.comport);
        if (tool.outqlen > 0) {
            message(tool, kQuitRefused);
            return;
        }
        tool.RS232Error = com::CloseCom(tool.port.comport);
        if (tool.RS232Error != 0) DisplayRS232Error(tool);
        tool.port_open = 0;
    }
    tool.ui.QuitUserInterface(0);
}

// Where the capture after a send goes, checked before anything is sent. False, after telling
// why, when it cannot take one; `noName` allows the byte send's capture without a name yet.
bool captureTargetFits(Tool& tool, const std::string& name, bool noName) {
    const CapturePath target = capturePath(tool.proj_dir, name);
    TargetProblem problem{target.problem};
    if (problem.reason.empty()) problem = captureTargetProblem(target.path, {tool.proj_dir});
    if (problem.reason.empty()) problem.reason = CaptureFile::openProblem(target.path);
    if (problem.reason.empty() || (noName && name.empty())) return true;
    message(tool, sentence(problem.reason) + "\nNothing was sent." +
                      (problem.calibrationFile ? " To keep the instrument's copy, fetch it with "
                                                 "\"qorvent fetch --into\" into another folder."
                                               : ""));
    return false;
}

// What an earlier exchange left on the line is no part of the next reply: the line is waited
// on until it falls quiet, and what comes meanwhile is shown. False, after telling why, when
// the line would not fall quiet.
bool lineQuiet(Tool& tool) {
    ExchangeSink sink;
    sink.stopRequested = stopCheckOf(tool);
    sink.arrived = shownBeforeSend(tool);
    auto last = std::chrono::steady_clock::now();
    sink.waiting = [&tool, &last](long came) {
        const auto now = std::chrono::steady_clock::now();
        if (came > 0 && now - last < std::chrono::milliseconds(200)) return;
        last = now;
        tool.ui.SetCtrlVal(tool.panel_handle, PANEL_CAPTURE_INFO,
                           "Waiting for the line to fall quiet before sending" +
                               (came == 0 ? std::string("...")
                                          : ": " + std::to_string(came) +
                                                " bytes came meanwhile, shown in the text box"));
    };
    const int drained = exchangeOf(tool, std::move(sink)).waitForQuiet();
    if (drained == 0) return true;
    tool.ui.SetCtrlVal(tool.panel_handle, PANEL_CAPTURE_INFO, "Nothing was sent");
    if (drained == com::kErrTimeout) {
        message(tool, "The instrument is still sending (the rest of an earlier reply?): " +
                          std::to_string(tool.bytes_before_send) +
                          " bytes came while the terminal waited for the line to fall quiet; "
                          "they are in the text box.\nNothing was sent: wait until it is done, "
                          "then send again. A byte send goes out at once, to stop it.");
    } else if (drained != com::kErrStopped) {
        tool.RS232Error = drained;
        DisplayRS232Error(tool);
    }
    return false;
}

// The capture that follows a send, into the file named like the current file name.
void captureAfterSend(Tool& tool) {
    readCaptureControls(tool);
    std::string problem;
    // Told after the capture: a popup now would keep the reply waiting in the input queue.
    const qv::FileResult saved =
        writeSettingsFile(tool.proj_dir / kSettingsFileName, tool.port.comport, tool.copy_data);
    const CapturePath target = capturePath(tool.proj_dir, tool.copy_data);
    CaptureFile file;
    if (!target.problem.empty())
        problem = target.problem;
    else if (!file.open(target.path))
        problem = file.error();
    const CaptureOutcome run = runCapture(tool, CaptureKind::afterSend, file, tool.copy_data);
    reportCaptureFile(tool, run, tool.copy_data, problem);
    if (!saved)
        tool.ui.MessagePopup(kSettingsFileName,
                             "The port and file name were not remembered: " + saved.error);
    // A byte sent is no fetch: it marks nothing whole or incomplete.
    if (!tool.send_mode) return;
    const std::string nothingSaved =
        !problem.empty() ? problem
        : tool.read_term == 0
            ? std::string("it was read without a read terminator, which writes nothing to the file")
            : std::string();
    if (const qv::FileResult recorded =
            recordFetch(tool.proj_dir, tool.copy_data, recordedReason(run, nothingSaved));
        !recorded)
        tool.ui.MessagePopup(kFetchRecordName,
                             "Whether the fetch of " + tool.copy_data +
                                 " came whole was not remembered: " + recorded.error);
}

// While a callback talks to the instrument, every control that acts is dimmed, Quit and the
// window's close button excepted: clicks meanwhile are dropped, and the window shows it. Each
// control gets back the state it had.
class BusyPanel {
  public:
    explicit BusyPanel(Tool& tool) : tool_(tool) {
        for (int control : kActingControls) {
            ui::Value dimmed = 0;
            tool_.ui.GetCtrlAttribute(tool_.panel_handle, control, ui::ATTR_DIMMED, dimmed);
            before_.emplace_back(control, ui::asInt(dimmed));
            tool_.ui.SetCtrlAttribute(tool_.panel_handle, control, ui::ATTR_DIMMED, 1);
        }
    }
    ~BusyPanel() {
        for (const auto& [control, dimmed] : before_)
            tool_.ui.SetCtrlAttribute(tool_.panel_handle, control, ui::ATTR_DIMMED, dimmed);
    }
    BusyPanel(const BusyPanel&) = delete;
    BusyPanel& operator=(const BusyPanel&) = delete;

  private:
    Tool& tool_;
    std::vector<std::pair<int, int>> before_;
};

// Opens the port with the settings last applied. 0 or the port's error.
int openPort(Tool& tool) {
    com::DisableBreakOnLibraryErrors();
    const PortSettings& s = tool.port;
    int code = com::OpenComConfig(s.comport, s.devicename, s.baudrate, s.parity, s.databits,
                                  s.stopbits, s.inputq, s.outputq);
    com::EnableBreakOnLibraryErrors();
    if (code != 0) return code;
    com::SetXMode(s.comport, s.xmode);
    com::SetCTSMode(s.comport, s.ctsmode);
    com::SetComTime(s.comport, s.timeout);
    return 0;
}

// A port whose device went away (the cable pulled) works again only when opened anew: once it
// is plugged back, the next command opens it itself. False, after telling why, when it cannot.
bool reopenedIfLost(Tool& tool) {
    if (com::PortFailure(tool.port.comport) == 0) return true;
    tool.RS232Error = openPort(tool);
    if (tool.RS232Error == 0) return true;
    DisplayRS232Error(tool);
    return false;
}

// The port list highlights the port the selector shows, and nothing when it was not found.
void showChosenPortInList(Tool& tool) {
    const int config = tool.config_handle;
    int port = 0, count = 0, chosen = -1;
    tool.ui.GetCtrlVal(config, CONFIG_COMPORT, port);
    tool.ui.GetNumListItems(config, CONFIG_PORT_LIST, count);
    for (int i = 0; i < count && chosen < 0; ++i) {
        int value = 0;
        if (tool.ui.GetValueFromIndex(config, CONFIG_PORT_LIST, i, value) == 0 && value == port)
            chosen = i;
    }
    tool.ui.SetCtrlIndex(config, CONFIG_PORT_LIST, chosen);
}

// Refuses a name that cannot go into a command, telling the user why; true when it may.
bool nameAccepted(Tool& tool, NameProblem problem, const std::string& name, int limit) {
    // `limit` serves the message alone; the check itself was made by the function that built the
    // command.
    if (problem == NameProblem::none) return true;
    message(tool, nameProblemText(problem, name, limit));
    return false;
}

// Whether a port is open, opened anew when its device had gone; tells the user when not.
bool portReady(Tool& tool) {
    if (!tool.port_open) {
        tool.RS232Error = com::kErrPortNotOpen;
        DisplayRS232Error(tool);
        return false;
    }
    return reopenedIfLost(tool);
}

}  // namespace

ui::PanelDef mainPanelDef() {
    ui::PanelDef def{
        kPanelFile,
        PANEL,
        {
            {PANEL_SEND_MODE, "sendModeSwitch", ControlKind::Switch, SendModeCallBack, {}, 1},
            {PANEL_FILE_NAME, "fileNameEdit", ControlKind::String},
            {PANEL_SEND_TERM, "sendTermRing", ControlKind::Ring, nullptr, kTerminators, 1},
            {PANEL_SEND_PREFIX, "sendPrefixLabel", ControlKind::TextMessage},
            {PANEL_SEND_BYTE, "sendByteSpin", ControlKind::Numeric},
            {PANEL_BYTES_SENT, "bytesSentDisplay", ControlKind::NumericDisplay},
            {PANEL_READ_COUNT, "readCountSpin", ControlKind::Numeric, nullptr, {}, kMaxReadCount},
            {PANEL_READ_TERM, "readTermRing", ControlKind::Ring, nullptr, kTerminators, 2},
            {PANEL_READ_TEXT, "readTextBox", ControlKind::TextBox},
            {PANEL_CAPTURE_INFO, "captureInfoBox", ControlKind::TextMessage},
            {PANEL_CONFIGURE, "configureButton", ControlKind::CommandButton, ConfigCallBack},
            {PANEL_SEND, "sendButton", ControlKind::CommandButton, SendCallBack},
            {PANEL_READ, "readButton", ControlKind::CommandButton, ReadCallBack},
            {PANEL_CLEAR, "clearButton", ControlKind::CommandButton, ClearBoxCallBack},
            {PANEL_FLUSH_IN, "flushInButton", ControlKind::CommandButton, FlushInCallBack},
            {PANEL_FLUSH_OUT, "flushOutButton", ControlKind::CommandButton, FlushOutQCallBack},
            {PANEL_GET_INQ, "inQueueButton", ControlKind::CommandButton, GetInQCallBack},
            {PANEL_GET_OUTQ, "outQueueButton", ControlKind::CommandButton, GetOutQCallBack},
            {PANEL_COM_STATUS, "comStatusButton", ControlKind::CommandButton, ComStatusCallBack},
            {PANEL_ERROR, "errorButton", ControlKind::CommandButton, ErrorCallBack},
            {PANEL_QUIT, "quitButton", ControlKind::CommandButton, QuitCallBack},
            {PANEL_DELETE_LOG, "deleteLogButton", ControlKind::CommandButton, Delflash},
        }};
    def.closeControl = PANEL_QUIT;
    def.designer = ui::panelFile("serial_main.ui");
    return def;
}

ui::PanelDef configPanelDef() {
    ui::PanelDef def{
        kPanelFile,
        CONFIG,
        {
            {CONFIG_COMPORT, "comPortRing", ControlKind::Ring, ComPortCallBack, portItems(), 1},
            {CONFIG_BAUDRATE, "baudRateRing", ControlKind::Ring, nullptr,
             numberItems(
                 {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200}),
             9600},
            {CONFIG_PARITY,
             "parityRing",
             ControlKind::Ring,
             nullptr,
             {{"None", 0}, {"Odd", 1}, {"Even", 2}, {"Mark", 3}, {"Space", 4}},
             0},
            {CONFIG_DATABITS, "dataBitsRing", ControlKind::Ring, nullptr, numberItems({5, 6, 7, 8}),
             8},
            {CONFIG_STOPBITS, "stopBitsRing", ControlKind::Ring, nullptr, numberItems({1, 2}), 1},
            {CONFIG_INPUTQ, "inputQueueSpin", ControlKind::Numeric, InputQCallBack, {}, 512},
            {CONFIG_OUTPUTQ, "outputQueueSpin", ControlKind::Numeric, nullptr, {}, 512},
            {CONFIG_CTSMODE,
             "ctsModeRing",
             ControlKind::Ring,
             nullptr,
             {{"Off", 0}, {"On (RTS/CTS)", 1}},
             0},
            {CONFIG_XMODE, "xModeSwitch", ControlKind::Switch, nullptr, {}, 0},
            {CONFIG_TIMEOUT, "timeoutSpin", ControlKind::Numeric, nullptr, {}, 10.0},
            {CONFIG_PORT_LIST, "portList", ControlKind::ListBox, PortListCallBack},
            {CONFIG_CLOSE, "closeButton", ControlKind::CommandButton, CloseConfigCallback},
        }};
    // The close button applies, as the panel has no other way out.
    def.closeControl = CONFIG_CLOSE;
    def.designer = ui::panelFile("serial_config.ui");
    return def;
}

int start(Tool& tool) {
    tool.proj_dir = tool.ui.GetProjectDir();
    tool.ui.RegisterPanel(mainPanelDef());
    tool.ui.RegisterPanel(configPanelDef());
    tool.panel_handle = tool.ui.LoadPanel(0, kPanelFile, PANEL);
    if (tool.panel_handle < 0) return -1;
    tool.ui.SetCallbackData(tool.panel_handle, &tool);
    tool.ui.SetCtrlAttribute(tool.panel_handle, PANEL_FILE_NAME, ui::ATTR_MAX_ENTRY_LENGTH,
                             kFileNameFieldLength);
    tool.ui.SetCtrlAttribute(tool.panel_handle, PANEL_READ_COUNT, ui::ATTR_MAX_VALUE,
                             kMaxReadCount);
    // A read of no bytes would never reach a terminator.
    tool.ui.SetCtrlAttribute(tool.panel_handle, PANEL_READ_COUNT, ui::ATTR_MIN_VALUE, 1);
    tool.ui.SetCtrlAttribute(tool.panel_handle, PANEL_SEND_BYTE, ui::ATTR_MIN_VALUE, 0);
    tool.ui.SetCtrlAttribute(tool.panel_handle, PANEL_SEND_BYTE, ui::ATTR_MAX_VALUE, 255);
    tool.ui.DisplayPanel(tool.panel_handle);
    for (int control : kPortCommands)
        tool.ui.SetCtrlAttribute(tool.panel_handle, control, ui::ATTR_DIMMED, 1);
    // The send mode's own group can be filled in before a port is open; the other is dimmed.
    ActivateSendControls(tool, 0);
    readSettingsFile(tool);
    return 0;
}

int run(ui::Runtime& runtime) {
    // Outlives the event loop below, as the panels hold its address. Moving it into start would
    // leave the callbacks with a dangling pointer.
    Tool tool(runtime);
    if (start(tool) < 0) return -1;
    runtime.RunUserInterface();
    runtime.DiscardPanel(tool.panel_handle);
    return 0;
}

// The configuration panel's controls of the whole-number port settings, in the order they are
// set and read; the time-out, a real number, comes after them.
constexpr std::pair<int, int PortSettings::*> kWholeNumberSettings[] = {
    {CONFIG_COMPORT, &PortSettings::comport},   {CONFIG_BAUDRATE, &PortSettings::baudrate},
    {CONFIG_PARITY, &PortSettings::parity},     {CONFIG_DATABITS, &PortSettings::databits},
    {CONFIG_STOPBITS, &PortSettings::stopbits}, {CONFIG_INPUTQ, &PortSettings::inputq},
    {CONFIG_OUTPUTQ, &PortSettings::outputq},   {CONFIG_CTSMODE, &PortSettings::ctsmode},
    {CONFIG_XMODE, &PortSettings::xmode},
};

void SetConfigParms(Tool& tool) {
    const int p = tool.config_handle;
    for (const auto& [control, setting] : kWholeNumberSettings)
        tool.ui.SetCtrlVal(p, control, tool.port.*setting);
    tool.ui.SetCtrlVal(p, CONFIG_TIMEOUT, tool.port.timeout);
    tool.ui.SetCtrlIndex(p, CONFIG_COMPORT, tool.portindex);
}

void GetConfigParms(Tool& tool) {
    const int p = tool.config_handle;
    for (const auto& [control, setting] : kWholeNumberSettings)
        tool.ui.GetCtrlVal(p, control, tool.port.*setting);
    tool.ui.GetCtrlVal(p, CONFIG_TIMEOUT, tool.port.timeout);
    tool.ui.GetCtrlIndex(p, CONFIG_COMPORT, tool.portindex);
    tool.ui.GetLabelFromIndex(p, CONFIG_COMPORT, tool.portindex, tool.port.devicename);
}

void EnablePanelControls(Tool& tool, int dim) {
    for (int control : kWorkingControls)
        tool.ui.SetCtrlAttribute(tool.panel_handle, control, ui::ATTR_DIMMED, dim);
    // The string and byte controls are left to the send mode: freeing the panel must not free both
    // groups at once.
    ActivateSendControls(tool, dim);
}

void ActivateSendControls(Tool& tool, int dim) {
    int stringMode = 0;
    tool.ui.GetCtrlVal(tool.panel_handle, PANEL_SEND_MODE, stringMode);
    // The group of the mode not chosen is always dimmed, the other follows `dim`. In string mode
    // with dim 0 the string group gets 0 and the byte group 1; with dim 1 both get 1.
    const int stringDim = stringMode ? dim : 1;
    const int byteDim = stringMode ? 1 : dim;
    for (int control : kStringGroup)
        tool.ui.SetCtrlAttribute(tool.panel_handle, control, ui::ATTR_DIMMED, stringDim);
    for (int control : kByteGroup)
        tool.ui.SetCtrlAttribute(tool.panel_handle, control, ui::ATTR_DIMMED, byteDim);
}

bool SendAscii(Tool& tool) {
    std::string name;
    int termIndex = 0;
    tool.ui.GetCtrlVal(tool.panel_handle, PANEL_FILE_NAME, name);
    tool.ui.GetCtrlIndex(tool.panel_handle, PANEL_SEND_TERM, termIndex);
    Command command;
    const NameProblem problem = fetchCommand(name, termIndex, command);
    if (problem != NameProblem::none)
        return nameAccepted(tool, problem, name, maxFetchName(termIndex));
    if (!captureTargetFits(tool, name, false) || !lineQuiet(tool)) return false;
    tool.copy_data = name;
    tool.send_data = command;
    tool.stringsize = command.size;
    tool.bytes_sent = exchangeOf(tool).send(tool.send_data.bytes());
    return true;
}

bool SendByte(Tool& tool) {
    tool.ui.GetCtrlVal(tool.panel_handle, PANEL_SEND_BYTE, tool.send_byte);
    if (!captureTargetFits(tool, tool.copy_data, true)) return false;
    // A byte goes out at once, also to a talking instrument (the way to stop it); what it
    // sent before is shown, not taken for the reply.
    ExchangeSink sink;
    sink.arrived = shownBeforeSend(tool);
    Exchange exchange = exchangeOf(tool, std::move(sink));
    exchange.takeWaiting();
    tool.bytes_sent = exchange.sendByte(tool.send_byte);
    return true;
}

void DisplayComStatus(Tool& tool) { message(tool, statusText(tool.com_status)); }

void DisplayRS232Error(Tool& tool) {
    const auto text = errorText(tool.RS232Error);
    // Codes without a text, as errorText decides, show nothing, so callers may come here without
    // testing first.
    if (!text) return;
    // The numbered codes say nothing to a person: the plain reason and what to do go with them.
    const int code = tool.RS232Error;
    // A closed port and a timeout keep their own text alone; other negative codes get the plain
    // reason added below it.
    if (code < 0 && code != com::kErrPortNotOpen && code != com::kErrTimeout)
        message(tool, *text + "\n\n" + plainSentence(tool, code));
    else
        message(tool, *text);
}

void DisplayHelp(Tool& tool, int which) {
    if (which == 1) tool.ui.MessagePopup(kQuitHelpTitle, kQuitHelp);
    if (which == 2) tool.ui.MessagePopup(kInputQueueHelpTitle, kInputQueueHelp);
}

int ConfigCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    if (tool.config_handle > 0) return 0;  // already open
    tool.config_handle = tool.ui.LoadPanel(tool.panel_handle, kPanelFile, CONFIG);
    if (tool.config_handle < 0) {
        tool.config_handle = 0;
        message(tool, "The configuration panel could not be loaded.");
        return 0;
    }
    tool.ui.SetCallbackData(tool.config_handle, &tool);
    limitConfigNumbers(tool);
    tool.ui.InstallPopup(tool.config_handle);

    com::DisableBreakOnLibraryErrors();
    for (int port : com::DiscoverPorts(com::kFirstProbedPort, com::kLastProbedPort))
        tool.ui.InsertListItem(tool.config_handle, CONFIG_PORT_LIST, -1, com::PortLabel(port),
                               port);
    com::EnableBreakOnLibraryErrors();
    // Without a readable map no number leads anywhere: the list is empty for that reason.
    if (const std::string problem = com::PortMapProblem(com::PortMapPath()); !problem.empty())
        message(tool, "No port was looked up: the port map cannot be read (" + problem +
                          ").\nMake it a file this user may read, or take it away to use the "
                          "computer's own ports in their order.");

    tool.ui.SetCtrlVal(tool.config_handle, CONFIG_COMPORT, tool.port.comport);
    if (tool.config_flag)
        SetConfigParms(tool);
    else
        tool.config_flag = 1;
    showChosenPortInList(tool);
    return 0;
}

int ComPortCallBack(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_COMMIT) showChosenPortInList(toolOf(data));
    return 0;
}

int PortListCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    int index = -1;
    tool.ui.GetCtrlIndex(tool.config_handle, CONFIG_PORT_LIST, index);
    int port = 0;
    if (index >= 0 &&
        tool.ui.GetValueFromIndex(tool.config_handle, CONFIG_PORT_LIST, index, port) == 0)
        tool.ui.SetCtrlVal(tool.config_handle, CONFIG_COMPORT, port);
    return 0;
}

int CloseConfigCallback(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.port_open = 0;
    GetConfigParms(tool);

    tool.RS232Error = openPort(tool);
    if (tool.RS232Error != 0) {
        DisplayRS232Error(tool);
        EnablePanelControls(tool, 1);
    } else {
        tool.port_open = 1;
        EnablePanelControls(tool, 0);
    }
    tool.ui.DiscardPanel(tool.config_handle);
    tool.config_handle = 0;
    return 0;
}

int SendModeCallBack(int, int, int event, void* data, int, int) {
    // The 0 frees the group of the mode just chosen, and ActivateSendControls dims the other.
    if (event == ui::EVENT_COMMIT) ActivateSendControls(toolOf(data), 0);
    return 0;
}

int SendCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    const BusyPanel busy(tool);
    if (!portReady(tool)) return 0;
    tool.ui.GetCtrlVal(tool.panel_handle, PANEL_SEND_MODE, tool.send_mode);
    // A refused send sent nothing and has been told: no capture follows.
    if (!(tool.send_mode ? SendAscii(tool) : SendByte(tool))) return 0;
    tool.RS232Error = com::ReturnRS232Err();
    if (tool.RS232Error != 0) DisplayRS232Error(tool);
    tool.ui.SetCtrlAttribute(tool.panel_handle, PANEL_BYTES_SENT, ui::ATTR_DIMMED, 0);
    tool.ui.SetCtrlVal(tool.panel_handle, PANEL_BYTES_SENT, tool.bytes_sent);
    // A send the port refused asked the instrument nothing; a held one may still go out.
    if (tool.RS232Error != 0 && tool.RS232Error != com::kErrTimeout) return 0;
    captureAfterSend(tool);
    return 0;
}

int ReadCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    const BusyPanel busy(tool);
    if (!portReady(tool)) return 0;
    readCaptureControls(tool);
    CaptureFile file;
    // What the instrument sends stays in the input queue rather than being read into nothing.
    if (!file.open(tool.proj_dir / kFixedCaptureName)) {
        message(tool, sentence(file.error()) + "\nNothing was read.");
        return 0;
    }
    tool.bytes_before_send = 0;  // nothing is sent
    const CaptureOutcome run = runCapture(tool, CaptureKind::fixedFile, file, kFixedCaptureName);
    reportCaptureFile(tool, run, kFixedCaptureName, {});
    if (run.result.endOfFile) tool.ui.QuitUserInterface(0);
    return 0;
}

int ClearBoxCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    // Empties the display alone; the file already written and the tool's copy of the text stay.
    tool.ui.ResetTextBox(tool.panel_handle, PANEL_READ_TEXT, "");
    return 0;
}

int FlushInCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    com::FlushInQ(tool.port.comport);
    message(tool, kInputFlushed);
    return 0;
}

int FlushOutQCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    com::FlushOutQ(tool.port.comport);
    message(tool, kOutputFlushed);
    return 0;
}

int GetInQCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.inqlen = com::GetInQLen(tool.port.comport);
    message(tool, inputQueueText(tool.inqlen));
    return 0;
}

int GetOutQCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.outqlen = com::GetOutQLen(tool.port.comport);
    message(tool, outputQueueText(tool.outqlen));
    return 0;
}

int ComStatusCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.com_status = com::GetComStat(tool.port.comport);
    DisplayComStatus(tool);
    return 0;
}

int ErrorCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    // Replaces the code left by the last command, so the display tells what the port says now.
    tool.RS232Error = com::ReturnRS232Err();
    DisplayRS232Error(tool);
    return 0;
}

int QuitCallBack(int, int, int event, void* data, int, int) {
    Tool& tool = toolOf(data);
    // A right click explains the button and does not quit; the two events do not overlap.
    if (event == ui::EVENT_RIGHT_CLICK) DisplayHelp(tool, 1);
    if (event == ui::EVENT_COMMIT) quit(tool);
    return 0;
}

int InputQCallBack(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_RIGHT_CLICK) DisplayHelp(toolOf(data), 2);
    return 0;
}

int Delflash(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    const std::string notDeleted = "The log was not deleted";
    if (!tool.port_open) {
        tool.ui.MessagePopup("", notDeleted +
                                     ": no port is open. Open the instrument's port with "
                                     "Configure first.");
        return 0;
    }
    if (!reopenedIfLost(tool)) return 0;
    // The first command carries the name: check it before anything goes out, so that the log
    // is never deleted without the file.
    if (!nameAccepted(tool, Exchange::deletionNameProblem(tool.copy_data), tool.copy_data,
                      kMaxDeletionName))
        return 0;
    const std::string& name = tool.copy_data;
    std::string question = lastFetchWarning(tool.proj_dir, name);
    if (!question.empty()) question = capitalised(sentence(question)) + "\n\n";
    question += std::string(kDeleteQuestion) + "\n\nThis deletes " +
                (name.empty() ? std::string() : name + " and ") + "the log " +
                std::string(kLogFileName) + " on the instrument. " +
                (name.empty() ? "It" : "They") + " cannot be brought back.";
    if (!tool.ui.ConfirmPopup("", question, ui::CONFIRM_DEFAULT_NO)) return 0;
    ExchangeSink sink;
    sink.pause = [&tool](double seconds) { tool.ui.Delay(seconds); };
    Exchange exchange = exchangeOf(tool, std::move(sink));
    const DeletionOutcome deletion = [&] {
        const BusyPanel busy(tool);
        return exchange.deleteLog(name);
    }();
    if (!deletion.allOut()) {
        const std::string why = capitalised(sentence(exchange.deletionWhy(deletion)));
        tool.ui.MessagePopup(
            "", deletion.bytesOut == 0
                    ? notDeleted + ": nothing went out, and nothing is left to go out later. " + why
                    : capitalised(deletionReport(deletion, name)) +
                          "; the rest was taken back and will not go out. The log may not have "
                          "been deleted: check on the instrument. " +
                          why);
        return 0;
    }
    tool.ui.MessagePopup("", kRestartMessage);
    tool.ui.QuitUserInterface(0);
    return 0;
}

}  // namespace serial
