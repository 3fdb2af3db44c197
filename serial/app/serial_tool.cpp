#include "serial_tool.h"

#include <cstdio>
#include <vector>

#include "com/com.h"
#include "serial_capture.h"
#include "serial_config_panel_file.h"
#include "serial_main_panel_file.h"
#include "serial_settings.h"
#include "serial_texts.h"

namespace serial {

namespace {

using ui::ControlKind;
using ui::ListItem;

Tool& toolOf(void* data) { return *static_cast<Tool*>(data); }

std::vector<ListItem> numberItems(std::initializer_list<int> values) {
    std::vector<ListItem> items;
    for (int v : values) items.push_back({std::to_string(v), v});
    return items;
}

std::vector<ListItem> portItems() {
    std::vector<ListItem> items;
    for (int n = kFirstPort; n <= kLastPort; ++n) items.push_back({"COM" + std::to_string(n), n});
    return items;
}

const std::vector<ListItem> kTerminators = {{"None", 0}, {"CR (13)", 1}, {"LF (10)", 2}};

void message(Tool& tool, const std::string& text) { tool.ui.MessagePopup(kMessageTitle, text); }

// Ranges of the configuration panel's numbers, set the same way in every backend.
void limitConfigNumbers(Tool& tool) {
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
    if (remembered.havePort) tool.comport = remembered.port;
    if (remembered.haveName) {
        tool.copy_data = remembered.name;
        tool.ui.SetCtrlVal(tool.panel_handle, PANEL_FILE_NAME, tool.copy_data);
    }
    if (!remembered.problem.empty()) tool.ui.MessagePopup(kSettingsFileName, remembered.problem);
}

// The capture's reads on the port in use: a terminated read, or a plain one without terminator.
BlockReader portReader(const Tool& tool) {
    const int port = tool.comport;
    return [port](char* buffer, int count, int terminator) {
        return terminator == 0 ? com::ComRd(port, buffer, count)
                               : com::ComRdTerm(port, buffer, count, terminator);
    };
}

void readCaptureControls(Tool& tool) {
    tool.ui.GetCtrlVal(tool.panel_handle, PANEL_READ_COUNT, tool.read_cnt);
    tool.ui.GetCtrlIndex(tool.panel_handle, PANEL_READ_TERM, tool.read_term_index);
    tool.read_term = readTerminator(tool.read_term_index, tool.read_term);
}

// Runs a capture into `file` (when it opened), then shows the last block and the port's error.
CaptureResult runCapture(Tool& tool, CaptureKind kind, CaptureFile& file) {
    CaptureSinks sinks;
    sinks.console = [&tool](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), tool.console);
        std::fputc('\n', tool.console);
        std::fflush(tool.console);
    };
    sinks.file = &file;
    sinks.afterLine = [&tool] { tool.ui.Delay(1.0); };
    sinks.betweenReads = [&tool] { tool.ui.ProcessDrawEvents(); };
    const CaptureResult result = capture({kind, tool.read_cnt, tool.read_term}, portReader(tool),
                                         com::ReturnRS232Err, sinks);
    tool.bytes_read = result.bytesRead;
    if (result.noSuchFile) tool.ui.MessagePopup("", kNoSuchFile);
    file.close();
    return result;
}

void showCaptureEnd(Tool& tool, const CaptureResult& result) {
    tool.tbox_read_data = textBoxText(result);
    tool.ui.SetCtrlVal(tool.panel_handle, PANEL_READ_TEXT, tool.tbox_read_data);
    tool.RS232Error = com::ReturnRS232Err();
    if (tool.RS232Error != 0) DisplayRS232Error(tool);
}

// What the capture wrote, for the panel, and what went wrong with its file, for a popup.
void reportCaptureFile(Tool& tool, const CaptureResult& result, const CaptureFile& file,
                       const std::string& problem) {
    std::string info;
    if (!problem.empty()) {
        info = "Nothing saved: " + problem;
    } else if (!file.error().empty()) {
        info = "The capture file is incomplete: " + file.error();
    } else {
        // Capture files always lie beside the program: the name says enough.
        info = std::to_string(result.lines) + (result.lines == 1 ? " line" : " lines") +
               " appended to " + file.path().filename().string();
    }
    tool.ui.SetCtrlVal(tool.panel_handle, PANEL_CAPTURE_INFO, info);
    if (!problem.empty() || !file.error().empty()) tool.ui.MessagePopup("Capture", info);
}

// The capture that follows a send, into the file named like the current file name.
void captureAfterSend(Tool& tool) {
    readCaptureControls(tool);
    std::string problem;
    // Told after the capture: a popup now would keep the reply waiting in the input queue.
    const qv::FileResult saved =
        writeSettingsFile(tool.proj_dir / kSettingsFileName, tool.comport, tool.copy_data);
    const CapturePath target = capturePath(tool.proj_dir, tool.copy_data);
    CaptureFile file;
    if (!target.problem.empty())
        problem = target.problem;
    else if (!file.open(target.path))
        problem = file.error();
    const CaptureResult result = runCapture(tool, CaptureKind::afterSend, file);
    showCaptureEnd(tool, result);
    reportCaptureFile(tool, result, file, problem);
    if (!saved)
        tool.ui.MessagePopup(kSettingsFileName,
                             "The port and file name were not remembered: " + saved.error);
}

// Refuses a name that cannot go into a command, telling the user why; true when it may.
bool nameAccepted(Tool& tool, NameProblem problem, const std::string& name, int limit) {
    if (problem == NameProblem::none) return true;
    message(tool, nameProblemText(problem, name, limit));
    return false;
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
            {PANEL_CAPTURE_INFO, "captureInfoLabel", ControlKind::TextMessage},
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
    def.designer = panelfiles::serial_main;
    return def;
}

ui::PanelDef configPanelDef() {
    ui::PanelDef def{
        kPanelFile,
        CONFIG,
        {
            {CONFIG_COMPORT, "comPortRing", ControlKind::Ring, nullptr, portItems(), 1},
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
            {CONFIG_PORT_LIST, "portList", ControlKind::ListBox},
            {CONFIG_CLOSE, "closeButton", ControlKind::CommandButton, CloseConfigCallback},
        }};
    // The close button applies, as the panel has no other way out.
    def.closeControl = CONFIG_CLOSE;
    def.designer = panelfiles::serial_config;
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
    readSettingsFile(tool);
    return 0;
}

int run(ui::Runtime& runtime) {
    Tool tool(runtime);
    if (start(tool) < 0) return -1;
    runtime.RunUserInterface();
    runtime.DiscardPanel(tool.panel_handle);
    return 0;
}

void SetConfigParms(Tool& tool) {
    const int p = tool.config_handle;
    tool.ui.SetCtrlVal(p, CONFIG_COMPORT, tool.comport);
    tool.ui.SetCtrlVal(p, CONFIG_BAUDRATE, tool.baudrate);
    tool.ui.SetCtrlVal(p, CONFIG_PARITY, tool.parity);
    tool.ui.SetCtrlVal(p, CONFIG_DATABITS, tool.databits);
    tool.ui.SetCtrlVal(p, CONFIG_STOPBITS, tool.stopbits);
    tool.ui.SetCtrlVal(p, CONFIG_INPUTQ, tool.inputq);
    tool.ui.SetCtrlVal(p, CONFIG_OUTPUTQ, tool.outputq);
    tool.ui.SetCtrlVal(p, CONFIG_CTSMODE, tool.ctsmode);
    tool.ui.SetCtrlVal(p, CONFIG_XMODE, tool.xmode);
    tool.ui.SetCtrlVal(p, CONFIG_TIMEOUT, tool.timeout);
    tool.ui.SetCtrlIndex(p, CONFIG_COMPORT, tool.portindex);
}

void GetConfigParms(Tool& tool) {
    const int p = tool.config_handle;
    tool.ui.GetCtrlVal(p, CONFIG_COMPORT, tool.comport);
    tool.ui.GetCtrlVal(p, CONFIG_BAUDRATE, tool.baudrate);
    tool.ui.GetCtrlVal(p, CONFIG_PARITY, tool.parity);
    tool.ui.GetCtrlVal(p, CONFIG_DATABITS, tool.databits);
    tool.ui.GetCtrlVal(p, CONFIG_STOPBITS, tool.stopbits);
    tool.ui.GetCtrlVal(p, CONFIG_INPUTQ, tool.inputq);
    tool.ui.GetCtrlVal(p, CONFIG_OUTPUTQ, tool.outputq);
    tool.ui.GetCtrlVal(p, CONFIG_CTSMODE, tool.ctsmode);
    tool.ui.GetCtrlVal(p, CONFIG_XMODE, tool.xmode);
    tool.ui.GetCtrlVal(p, CONFIG_TIMEOUT, tool.timeout);
    tool.ui.GetCtrlIndex(p, CONFIG_COMPORT, tool.portindex);
    tool.ui.GetLabelFromIndex(p, CONFIG_COMPORT, tool.portindex, tool.devicename);
}

void EnablePanelControls(Tool& tool, int dim) {
    for (int control : kWorkingControls)
        tool.ui.SetCtrlAttribute(tool.panel_handle, control, ui::ATTR_DIMMED, dim);
    ActivateSendControls(tool, dim);
}

void ActivateSendControls(Tool& tool, int dim) {
    int stringMode = 0;
    tool.ui.GetCtrlVal(tool.panel_handle, PANEL_SEND_MODE, stringMode);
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
    if (problem != NameProblem::none) {
        const int limit = kMaxCommandLength - static_cast<int>(kFetchPrefix.size()) -
                          static_cast<int>(sendTerminator(termIndex).size());
        return nameAccepted(tool, problem, name, limit);
    }
    tool.copy_data = name;
    tool.send_term_index = termIndex;
    tool.send_data = command;
    tool.stringsize = command.size;
    tool.bytes_sent = com::ComWrt(tool.comport, tool.send_data.data.data(), tool.stringsize);
    return true;
}

void SendByte(Tool& tool) {
    tool.ui.GetCtrlVal(tool.panel_handle, PANEL_SEND_BYTE, tool.send_byte);
    tool.bytes_sent = com::ComWrtByte(tool.comport, tool.send_byte);
}

void DisplayComStatus(Tool& tool) { message(tool, statusText(tool.com_status)); }

void DisplayRS232Error(Tool& tool) {
    if (const auto text = errorText(tool.RS232Error)) message(tool, *text);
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
    for (int port : com::DiscoverPorts(kFirstPort, kLastPort))
        tool.ui.InsertListItem(tool.config_handle, CONFIG_PORT_LIST, -1,
                               "COM" + std::to_string(port), port);
    com::EnableBreakOnLibraryErrors();

    tool.ui.SetCtrlVal(tool.config_handle, CONFIG_COMPORT, tool.comport);
    if (tool.config_flag)
        SetConfigParms(tool);
    else
        tool.config_flag = 1;
    return 0;
}

int CloseConfigCallback(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.port_open = 0;
    GetConfigParms(tool);

    com::DisableBreakOnLibraryErrors();
    tool.RS232Error = com::OpenComConfig(tool.comport, tool.devicename, tool.baudrate, tool.parity,
                                         tool.databits, tool.stopbits, tool.inputq, tool.outputq);
    com::EnableBreakOnLibraryErrors();

    if (tool.RS232Error != 0) {
        DisplayRS232Error(tool);
        EnablePanelControls(tool, 1);
    } else {
        tool.port_open = 1;
        tool.ui.GetCtrlVal(tool.config_handle, CONFIG_XMODE, tool.xmode);
        com::SetXMode(tool.comport, tool.xmode);
        tool.ui.GetCtrlVal(tool.config_handle, CONFIG_CTSMODE, tool.ctsmode);
        com::SetCTSMode(tool.comport, tool.ctsmode);
        tool.ui.GetCtrlVal(tool.config_handle, CONFIG_TIMEOUT, tool.timeout);
        com::SetComTime(tool.comport, tool.timeout);
        EnablePanelControls(tool, 0);
    }
    tool.ui.DiscardPanel(tool.config_handle);
    tool.config_handle = 0;
    return 0;
}

int SendModeCallBack(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_COMMIT) ActivateSendControls(toolOf(data), 0);
    return 0;
}

int SendCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.ui.GetCtrlVal(tool.panel_handle, PANEL_SEND_MODE, tool.send_mode);
    if (tool.send_mode) {
        // A refused name sent nothing and has been told: no capture follows.
        if (!SendAscii(tool)) return 0;
    } else {
        SendByte(tool);
    }
    tool.RS232Error = com::ReturnRS232Err();
    if (tool.RS232Error != 0) DisplayRS232Error(tool);
    tool.ui.SetCtrlAttribute(tool.panel_handle, PANEL_BYTES_SENT, ui::ATTR_DIMMED, 0);
    tool.ui.SetCtrlVal(tool.panel_handle, PANEL_BYTES_SENT, tool.bytes_sent);
    captureAfterSend(tool);
    return 0;
}

int ReadCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    readCaptureControls(tool);
    CaptureFile file;
    std::string problem;
    if (!file.open(tool.proj_dir / kFixedCaptureName)) problem = file.error();
    const CaptureResult result = runCapture(tool, CaptureKind::fixedFile, file);
    showCaptureEnd(tool, result);
    reportCaptureFile(tool, result, file, problem);
    if (result.endOfFile) tool.ui.QuitUserInterface(0);
    return 0;
}

int ClearBoxCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.ui.ResetTextBox(tool.panel_handle, PANEL_READ_TEXT, "");
    return 0;
}

int FlushInCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    com::FlushInQ(tool.comport);
    message(tool, kInputFlushed);
    return 0;
}

int FlushOutQCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    com::FlushOutQ(tool.comport);
    message(tool, kOutputFlushed);
    return 0;
}

int GetInQCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.inqlen = com::GetInQLen(tool.comport);
    message(tool, inputQueueText(tool.inqlen));
    return 0;
}

int GetOutQCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.outqlen = com::GetOutQLen(tool.comport);
    message(tool, outputQueueText(tool.outqlen));
    return 0;
}

int ComStatusCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.com_status = com::GetComStat(tool.comport);
    DisplayComStatus(tool);
    return 0;
}

int ErrorCallBack(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.RS232Error = com::ReturnRS232Err();
    DisplayRS232Error(tool);
    return 0;
}

int QuitCallBack(int, int, int event, void* data, int, int) {
    Tool& tool = toolOf(data);
    if (event == ui::EVENT_RIGHT_CLICK) DisplayHelp(tool, 1);
    if (event != ui::EVENT_COMMIT) return 0;
    if (tool.port_open) {
        tool.outqlen = com::GetOutQLen(tool.comport);
        if (tool.outqlen > 0) {
            message(tool, kQuitRefused);
            return 0;
        }
        tool.RS232Error = com::CloseCom(tool.comport);
        if (tool.RS232Error != 0) DisplayRS232Error(tool);
    }
    tool.ui.QuitUserInterface(0);
    return 0;
}

int InputQCallBack(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_RIGHT_CLICK) DisplayHelp(toolOf(data), 2);
    return 0;
}

int Delflash(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    if (!tool.ui.ConfirmPopup("", kDeleteQuestion)) return 0;
    // The first command carries the name: check it before anything goes out, so that the log
    // is never deleted without the file.
    Command first;
    if (!nameAccepted(tool, deletionCommand(0, tool.copy_data, first), tool.copy_data,
                      kMaxDeletionName))
        return 0;
    for (int which = 0; which < kDeletionCommands; ++which) {
        deletionCommand(which, tool.copy_data, tool.send_data);
        tool.stringsize = tool.send_data.size;
        tool.bytes_sent = com::ComWrt(tool.comport, tool.send_data.data.data(), tool.stringsize);
    }
    tool.ui.MessagePopup("", kRestartMessage);
    tool.ui.QuitUserInterface(0);
    return 0;
}

}  // namespace serial
