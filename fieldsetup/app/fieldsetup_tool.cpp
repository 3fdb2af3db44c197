#include "fieldsetup/app/fieldsetup_tool.h"

#include "common/com/com.h"
#include "common/com/port_map.h"
#include "common/logger_type.h"
#include "common/ui/designer_file.h"
#include "fieldsetup/app/fieldrun_launcher.h"
#include "fieldsetup/core/fieldsetup_calibration.h"

namespace fieldsetup {

namespace {

Tool& toolOf(void* data) { return *static_cast<Tool*>(data); }

std::vector<ui::ListItem> loggerItems() {
    std::vector<ui::ListItem> items;
    for (int type = 0; type < qv::kInstrumentLoggerTypes; ++type)
        items.push_back({qv::loggerLabel(type), type});
    return items;
}

int portsListed(Tool& tool) {
    int count = 0;
    tool.ui.GetNumListItems(tool.panel, PANEL_PORT_LIST, count);
    return count;
}

// The port ring on the port in use when the probe found it; else on no port, with a note, so
// that a Write meant for the logger type never moves the port to the ring's first entry.
void showPortInUse(Tool& tool) {
    std::string note;
    if (portsListed(tool) > 0 &&
        tool.ui.SetCtrlVal(tool.panel, PANEL_PORT_LIST, tool.portInUse) != ui::ERR_NONE) {
        tool.ui.SetCtrlIndex(tool.panel, PANEL_PORT_LIST, -1);
        note = tool.portInUse > 0
                   ? com::PortLabel(tool.portInUse) +
                         ", the port in use, is not among the ports found on this computer: pick "
                         "the instrument's port, or Write leaves the port as it is."
                   : "The file gives no port in use: pick the instrument's port.";
    }
    // Without its map the list lacks the ports it names: the reason goes first.
    if (const std::string problem = com::PortMapProblem(com::PortMapPath()); !problem.empty())
        note = "No port is listed: the port map " + problem +
               "; make it a file this user may read." + (note.empty() ? "" : "\n" + note);
    tool.ui.SetCtrlVal(tool.panel, PANEL_PORT_NOTE, note);
}

void showState(Tool& tool) {
    tool.ui.SetCtrlVal(tool.panel, PANEL_IDENTIFIER, tool.identifier);
    tool.ui.SetCtrlVal(tool.panel, PANEL_PORT_IN_USE, tool.portInUse);
    // A type the ring does not hold is shown as no selection, so that neither the operator
    // nor `select` takes the earlier one for it; `select` then writes it back as it was.
    std::string note;
    if (tool.ui.SetCtrlVal(tool.panel, PANEL_LOGGER_TYPE, tool.loggerType) != ui::ERR_NONE) {
        tool.ui.SetCtrlIndex(tool.panel, PANEL_LOGGER_TYPE, -1);
        note = "The file gives logger type " + std::to_string(tool.loggerType) +
               ", none of these: it is written back as it is unless you pick one.";
    }
    tool.ui.SetCtrlVal(tool.panel, PANEL_LOGGER_NOTE, note);
    tool.ui.SetCtrlVal(tool.panel, PANEL_CALIBRATION, tool.calibrationPath.string());
    showPortInUse(tool);
}

void warnOfHeader(Tool& tool, const Header& header) {
    if (header.valid()) return;
    // A file that is there but could not be read says why, under the usual warning.
    tool.ui.MessagePopup(kHeaderTitle, header.problem.empty()
                                           ? std::string(kHeaderWarning)
                                           : std::string(kHeaderWarning) + "\n" + header.problem);
}

void headerCheck(Tool& tool) {
    const Header header = readHeader(tool.calibrationPath);
    if (auto identifier = header.identifier()) tool.identifier = *identifier;
    showState(tool);
    warnOfHeader(tool, header);
}

void valueScan(Tool& tool) {
    const Values values = scanValues(tool.calibrationPath);
    if (values.port) tool.portInUse = *values.port;
    if (values.loggerType) tool.loggerType = *values.loggerType;
    showState(tool);
}

// Lists the ports that open, then closes them at once: the field program started later must be
// able to open the instrument's port, which this tool would otherwise hold exclusively.
void probePorts(Tool& tool) {
    for (int port : com::DiscoverPorts(com::kFirstProbedPort, com::kLastProbedPort)) {
        tool.ui.InsertListItem(tool.panel, PANEL_PORT_LIST, -1, com::PortLabel(port), port);
        com::CloseCom(port);
    }
    showPortInUse(tool);
}

std::optional<int> chosenPort(Tool& tool) {
    int count = 0;
    tool.ui.GetNumListItems(tool.panel, PANEL_PORT_LIST, count);
    int port = 0;
    if (count <= 0 || tool.ui.GetCtrlVal(tool.panel, PANEL_PORT_LIST, port) < 0)
        return std::nullopt;
    return port;
}

std::filesystem::path workingFile(const Tool& tool) { return workingCalibration(tool.programDir); }

// The working file beside the program as it really is, every value from it (none where it holds
// none): after a failed copy and after a write, the panel shows what `select` and the field
// program will find.
void showWorkingFile(Tool& tool) {
    tool.calibrationPath = workingFile(tool);
    const Header header = readHeader(tool.calibrationPath);
    const Values values = scanValues(tool.calibrationPath);
    tool.identifier = header.identifier().value_or("");
    tool.portInUse = values.port.value_or(0);
    tool.loggerType = values.loggerType.value_or(0);
    showState(tool);
    if (values.opened && !values.loggerType) {
        tool.ui.SetCtrlIndex(tool.panel, PANEL_LOGGER_TYPE, -1);
        tool.ui.SetCtrlVal(tool.panel, PANEL_LOGGER_NOTE,
                           "The file has no line holding \"datalogger\": it gives no logger type.");
    }
    warnOfHeader(tool, header);
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
    return text;
}

// What `select` did to the file and what it could not do, in one popup.
std::string writeReport(const std::filesystem::path& file, const Selection& selection,
                        const Rewrite& rewrite, bool written, bool portsFound) {
    std::vector<std::string> changed, already;
    if (selection.port && rewrite.portLine > 0)
        (rewrite.portChanged ? changed : already)
            .push_back("serial port " + std::to_string(*selection.port));
    if (selection.loggerType && rewrite.loggerLine > 0)
        (rewrite.loggerChanged ? changed : already)
            .push_back("logger type " + qv::loggerTypeText(*selection.loggerType));
    std::string text;
    if (written) {
        text = "Written to " + file.string() +
               (changed.empty() ? "" : ": " + joined(changed, ", ")) + ".";
        if (!already.empty()) text += " It held " + joined(already, " and ") + " already.";
    } else if (!already.empty()) {
        text = "Nothing was written: " + file.string() + " already holds " +
               joined(already, " and ") + ".";
    } else {
        text = "Nothing was changed in " + file.string() + ".";
    }
    if (!selection.port)
        text += portsFound ? "\nNo port was picked: the serial port was left as it was."
                           : "\nNo serial port was found on this computer: the serial port was "
                             "left as it was.";
    else if (rewrite.portLine == 0)
        text += "\nThe file has no line holding \"Serial port\": no port was written.";
    if (selection.loggerType && rewrite.loggerLine == 0)
        text += "\nThe file has no line holding \"datalogger\": no logger type was written.";
    return text;
}

}  // namespace

ui::PanelDef panelDef() {
    ui::PanelDef def{
        kPanelFile,
        PANEL,
        {
            {PANEL_IDENTIFIER, "identifierLabel", ui::ControlKind::TextMessage},
            {PANEL_LOGGER_TYPE, "loggerTypeRing", ui::ControlKind::Ring, nullptr, loggerItems(),
             ui::Value(0)},
            {PANEL_PORT_LIST, "portRing", ui::ControlKind::Ring, nullptr, {}},
            {PANEL_PORT_IN_USE,
             "portInUseDisplay",
             ui::ControlKind::NumericDisplay,
             nullptr,
             {},
             ui::Value(0)},
            {PANEL_CALIBRATION, "calibrationLabel", ui::ControlKind::TextMessage},
            {PANEL_LOGGER_NOTE, "loggerNote", ui::ControlKind::TextMessage},
            {PANEL_PORT_NOTE, "portNote", ui::ControlKind::TextMessage},
            {PANEL_CHOOSE_FILE, "chooseFileButton", ui::ControlKind::CommandButton, cb2},
            {PANEL_SELECT, "selectButton", ui::ControlKind::CommandButton, select},
            {PANEL_START_FIELDRUN, "startButton", ui::ControlKind::CommandButton, startfieldrun},
            {PANEL_OFF, "offButton", ui::ControlKind::CommandButton, off},
        }};
    def.closeControl = PANEL_OFF;
    def.designer = ui::panelFile("fieldsetup.ui");
    return def;
}

int start(Tool& tool) {
    tool.programDir = tool.ui.GetProjectDir();
    tool.ui.RegisterPanel(panelDef());
    tool.panel = tool.ui.LoadPanel(0, kPanelFile, PANEL);
    if (tool.panel < 0) return -1;
    tool.ui.SetCallbackData(tool.panel, &tool);
    tool.ui.DisplayPanel(tool.panel);
    // The working file beside the program, whatever the current folder: the file read is the
    // file that `select` replaces.
    tool.calibrationPath = workingFile(tool);
    headerCheck(tool);
    std::error_code ec;
    if (std::filesystem::is_regular_file(tool.calibrationPath, ec)) valueScan(tool);
    probePorts(tool);
    return 0;
}

int run(ui::Runtime& runtime) {
    Tool tool(runtime);
    if (start(tool) < 0) return -1;
    runtime.RunUserInterface();
    runtime.DiscardPanel(tool.panel);
    return 0;
}

int cb2(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    const Tool before = tool;
    ui::FileSelect request;
    request.directory = tool.programDir;
    request.defaultFile = std::string(qv::kCalibrationName);
    request.typeList = std::string(qv::kCalibrationName);
    request.title = "Read an existing calibration file";
    request.button = ui::VAL_LOAD_BUTTON;
    request.restrictExtension = true;
    request.allowCancel = true;
    request.allowMakeDirectory = false;
    tool.keep = 0;
    while (tool.keep == 0) {
        std::filesystem::path chosen;
        if (tool.ui.FileSelectPopup(request, chosen) <= 0) {
            // A cancel leaves everything as it was before the first choice.
            tool.calibrationPath = before.calibrationPath;
            tool.identifier = before.identifier;
            tool.portInUse = before.portInUse;
            tool.loggerType = before.loggerType;
            showState(tool);
            return 0;
        }
        tool.calibrationPath = chosen;
        headerCheck(tool);
        valueScan(tool);
        tool.keep = tool.ui.ConfirmPopup("", "Keep this file?");
    }
    // Only the file kept goes into place, so a file turned down never replaces the working one.
    // From then on the panel names the working file, which `select` writes: the copy, or what
    // is really in place when the copy failed.
    if (auto copied = copyCalibration(tool.calibrationPath, workingFile(tool)); !copied) {
        tool.ui.MessagePopup(kHeaderTitle, "The chosen file was not copied beside the program:\n" +
                                               copied.error +
                                               "\nThe panel shows the file in place.");
        showWorkingFile(tool);
        return 0;
    }
    tool.calibrationPath = workingFile(tool);
    showState(tool);
    return 0;
}

int select(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    // No selection: the type the file gives stays.
    if (tool.ui.GetCtrlVal(tool.panel, PANEL_LOGGER_TYPE, tool.loggerType) == ui::ERR_NONE)
        tool.ui.SetCtrlVal(tool.panel, PANEL_LOGGER_NOTE, "");
    const Selection selection{chosenPort(tool), tool.loggerType};
    const bool portsFound = portsListed(tool) > 0;
    Rewrite rewrite;
    bool written = false;
    const auto result =
        writeSettings(tool.calibrationPath, workingFile(tool), selection, &rewrite, &written);
    if (!result) {
        tool.ui.MessagePopup(
            kHeaderTitle,
            "Nothing was written; the calibration file is as it was.\n" + result.error);
        return 0;
    }
    showWorkingFile(tool);
    tool.ui.MessagePopup(
        kHeaderTitle, writeReport(tool.calibrationPath, selection, rewrite, written, portsFound));
    return 0;
}

int startfieldrun(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    // In the program's folder, where the working calibration file is.
    if (auto started = startDetached(fieldrunPath(tool.programDir), tool.programDir); !started) {
        tool.ui.MessagePopup("fieldrun",
                             "The field program could not be started.\n" + started.error);
        return 0;
    }
    tool.ui.QuitUserInterface(0);
    return 0;
}

int off(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_COMMIT) toolOf(data).ui.QuitUserInterface(0);
    return 0;
}

}  // namespace fieldsetup
