#include "calibrator_tool.h"

#include <cstdio>
#include <string>

#include "calfile_reader.h"
#include "calibrator_panel_file.h"
#include "calibrator_stores.h"
#include "com/com.h"
#include "textfile.h"

namespace calibrator {

namespace {

Tool& toolOf(void* data) { return *static_cast<Tool*>(data); }

constexpr int kMeans[] = {CAL_MEAN_L1, CAL_MEAN_L2, CAL_MEAN_L3, CAL_MEAN_L4};
constexpr int kStored[] = {CAL_STORED_L1, CAL_STORED_L2, CAL_STORED_L3, CAL_STORED_L4};
constexpr int kLampLabels[] = {CAL_LAMP1_LABEL, CAL_LAMP2_LABEL, CAL_LAMP3_LABEL, CAL_LAMP4_LABEL};
constexpr int kNames[] = {CAL_NAME1, CAL_NAME2, CAL_NAME3};
// The decade controls by row: 1 ppb, 10 ppb, 100 ppb, 1 ppm, 10 ppm.
constexpr int kDecadeControls[] = {CAL_DECADE_1PPB, CAL_DECADE_10PPB, CAL_DECADE_100PPB,
                                   CAL_DECADE_1PPM, CAL_DECADE_10PPM};
const char* const kBlankSignals = "\n\n\n\n\n\n";
const char* const kListed[] = {
    "Water", nullptr, nullptr, nullptr, "Turbidity 1 NTU", "Turbidity 10 NTU", "Turbidity 100 NTU"};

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

void setTimer(Tool& tool, bool on) {
    tool.ui.SetCtrlAttribute(tool.panel, CAL_TIMER, ui::ATTR_ENABLED, on ? 1 : 0);
}

// A popup during which the timer must take nothing in (Qt keeps firing it inside the popup).
int guardedMessage(Tool& tool, const std::string& title, const std::string& text) {
    tool.popupOpen = true;
    const int r = tool.ui.MessagePopup(title, text);
    tool.popupOpen = false;
    return r;
}
int guardedConfirm(Tool& tool, const std::string& title, const std::string& question) {
    tool.popupOpen = true;
    const int r = tool.ui.ConfirmPopup(title, question);
    tool.popupOpen = false;
    return r;
}

// Text for the panel's output line and standard error.
void tell(Tool& tool, const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::string shown;
    tool.ui.GetCtrlVal(tool.panel, CAL_MESSAGE, shown);
    std::string line = text;
    while (!line.empty() && line.front() == '\n') line.erase(line.begin());
    tool.ui.SetCtrlVal(tool.panel, CAL_MESSAGE, shown.empty() ? line : shown + "\n" + line);
}

// The calibration file of the project directory, or one the user picks; a cancel asks again.
std::filesystem::path locateCalibration(Tool& tool) {
    if (auto found = qv::findCalibrationFile(tool.projectDir)) return *found;
    ui::FileSelect request;
    request.directory = std::filesystem::current_path();
    request.defaultSpec = "*.dat";
    request.typeList = "Calibrat.dat";
    request.title = "No CALIBRAT.DAT in default directory. Locate a valid one.";
    for (;;) {
        tool.ui.MessagePopup("WARNING", "There is no CALIBRAT.DAT file in the default directory.");
        std::filesystem::path chosen;
        std::error_code ec;
        if (tool.ui.FileSelectPopup(request, chosen) > 0 &&
            std::filesystem::is_regular_file(chosen, ec))
            return chosen;
    }
}

void readCalibration(Tool& tool) {
    tool.readPath = locateCalibration(tool);
    const qv::CalibrationRead read = qv::readCalibrationFile(tool.readPath);
    tool.cal = read.cal;
    if (!read.error.empty()) tell(tool, read.error);
    if (!read.lampCountInRange()) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "\nIn CALIBRAT.DAT, the number of lamps must be 2 to 4. Found %3d",
                      read.cal.lampCount);
        tell(tool, text);
    }
    if (read.error.empty() && !read.kept.empty()) {
        std::string text = "In " + tool.readPath.filename().string() + ", no value for: ";
        for (size_t i = 0; i < read.kept.size(); ++i) text += (i ? ", " : "") + read.kept[i];
        tell(tool, text);
    }
    for (const std::string& problem : read.problems)
        tell(tool, "In " + tool.readPath.filename().string() + ", " + problem);
    tool.framing = framingFor(tool.cal.loggerType);
}

void openPort(Tool& tool) {
    const int port = tool.cal.serialPort;
    com::OpenComConfig(port, "", 9600, 0, 8, 1, 512, 512);
    com::SetComTime(port, 0.0);
    com::SetXMode(port, 1);
}

void fillPanel(Tool& tool) {
    for (int t = 1; t <= qv::kTracers; ++t) {
        tool.ui.SetCtrlVal(tool.panel, kLampLabels[t - 1], tool.cal.standardNames[t]);
        tool.ui.SetCtrlVal(tool.panel, kNames[t - 1], tool.cal.standardNames[t]);
    }
    tool.ui.SetCtrlVal(tool.panel, CAL_LAMP4_LABEL, "Turbidity");
    for (int k = 0; k < qv::kStandards; ++k) {
        const std::string label = kListed[k] ? kListed[k] : tool.cal.standardNames[k];
        tool.ui.InsertListItem(tool.panel, CAL_STANDARDS, -1, label, k);
    }
    tool.ui.SetCtrlVal(tool.panel, CAL_SIGNALS, kBlankSignals);
    showDecades(tool, false);
}

void requestLine(Tool& tool) { com::ComWrtByte(tool.cal.serialPort, kRequest); }

void resetMean(Tool& tool) {
    showMeans(tool, false);
    tool.mean.reset();
}

// The common steps of every start control, after its standard code is set.
void startMeasurement(Tool& tool, bool showActivity) {
    show(tool, CAL_START, false);
    show(tool, CAL_STORE, true);
    show(tool, CAL_RESET, true);
    requestLine(tool);
    tool.ui.Delay(kStartDelay);
    tool.acquiring = true;
    tool.phase = 1;
    if (showActivity) show(tool, CAL_ACTIVITY, true);
    tool.ui.SetCtrlVal(tool.panel, CAL_ACTIVITY, 1);
    setTimer(tool, true);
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
    }
    if (stored.row >= 0) showPoint(tool, stored.row);
}

void processFrame(Tool& tool) {
    const Frame frame = decodeFrame(tool.line.line(), tool.framing.prefixLength);
    tool.mean.add(frame);
    tool.ui.SetCtrlVal(tool.panel, CAL_SIGNALS, signalsText(frame));
    storeFrame(tool);
    if (testStability(frame, tool.mean).ask &&
        guardedConfirm(tool, "Stability not achieved yet. Click the reset button",
                       "Reset mean value now?"))
        resetMean(tool);
}

// Left click: a decade measurement (or, for 100 ppb, a lamp measurement) with its code;
// right click: the clears of that decade.
int decade(void* data, int event, int code) {
    Tool& tool = toolOf(data);
    if (event == ui::EVENT_LEFT_CLICK) {
        tool.code = code;
        startMeasurement(tool, true);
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
    if (const std::string problem = tracerNameProblem(name); !problem.empty()) {
        guardedMessage(tool, "Tracer name", problem + " \"" + current + "\" is kept.");
        tool.ui.SetCtrlVal(tool.panel, kNames[tracer - 1], current);
        return 0;
    }
    current = name;
    tool.ui.SetCtrlVal(tool.panel, kLampLabels[tracer - 1], name);
    tool.ui.ReplaceListItem(tool.panel, CAL_STANDARDS, tracer, name, tracer);
    return 0;
}

}  // namespace

ui::PanelDef panelDef() {
    using K = ui::ControlKind;
    ui::PanelDef def{kPanelFile,
                     CAL,
                     {
                         {CAL_STANDARDS, "standardsList", K::ListBox, lbox},
                         {CAL_LAMP1_LABEL, "lamp1Label", K::TextMessage},
                         {CAL_LAMP2_LABEL, "lamp2Label", K::TextMessage},
                         {CAL_LAMP3_LABEL, "lamp3Label", K::TextMessage},
                         {CAL_LAMP4_LABEL, "lamp4Label", K::TextMessage},
                         {CAL_NAME1, "name1Edit", K::String, r0},
                         {CAL_NAME2, "name2Edit", K::String, r1},
                         {CAL_NAME3, "name3Edit", K::String, r2},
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
                         {CAL_DECADE_1PPB, "decade1ppb", K::NumericDisplay, ppb1},
                         {CAL_DECADE_10PPB, "decade10ppb", K::NumericDisplay, ppb10},
                         {CAL_DECADE_100PPB, "decade100ppb", K::NumericDisplay, ppb100},
                         {CAL_DECADE_1PPM, "decade1ppm", K::NumericDisplay, ppm1},
                         {CAL_DECADE_10PPM, "decade10ppm", K::NumericDisplay, ppm10},
                         {CAL_START, "startButton", K::CommandButton, calibr},
                         {CAL_STORE, "storeButton", K::CommandButton, save},
                         {CAL_RESET, "resetButton", K::CommandButton, reseta},
                         {CAL_QUIT, "quitButton", K::CommandButton, Quit},
                         {CAL_TIMER, "acquisitionTimer", K::Timer, Acqchk, {}, ui::Value(0)},
                         {CAL_MESSAGE, "messageLine", K::TextMessage},
                     }};
    def.closeControl = CAL_QUIT;
    def.designer = panelfiles::calibrator;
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
    readCalibration(tool);
    openPort(tool);
    tool.line.reset();
    fillPanel(tool);
    tool.ui.SetCtrlAttribute(tool.panel, CAL_TIMER, ui::ATTR_INTERVAL, kTickSeconds);
    setTimer(tool, false);
    return 0;
}

int run(ui::Runtime& runtime) {
    Tool tool(runtime);
    if (start(tool) < 0) return -1;
    runtime.RunUserInterface();
    runtime.DiscardPanel(tool.panel);
    com::CloseCom(tool.cal.serialPort);
    return 0;
}

bool writeNewCalibration(Tool& tool) {
    for (size_t i = 0; i < qv::tracersWithGaps(tool.cal).size(); ++i)
        guardedMessage(tool, "", "Missing concentration in between!");
    int month = 0, day = 0, year = 0;
    tool.ui.GetSystemDate(month, day, year);
    const qv::FileResult written =
        qv::writeCalibration(tool.writePath, tool.cal, qv::CalendarDate{year, month, day});
    if (written) return true;
    guardedMessage(tool, "calibrat.new",
                   "The calibration was not saved: " + written.error +
                       "\nThe measurement goes on; free the folder and store again.");
    return false;
}

int lbox(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    tool.mean.reset();
    int index = 0;
    if (tool.ui.GetCtrlIndex(tool.panel, CAL_STANDARDS, index) < 0 || index < 0) return 0;
    tool.selected = index;
    for (int n = 0; n < qv::kLamps; ++n)
        tool.ui.SetCtrlVal(tool.panel, kStored[n], static_cast<double>(tool.cal.lamp[n][index]));
    show(tool, CAL_START, true);
    show(tool, CAL_ACTIVITY, true);
    const int tracer = tracerOf(index);
    if (tracer > 0)
        for (int row = 0; row < qv::kDecades; ++row) showPoint(tool, row);
    showDecades(tool, tracer > 0);
    return 0;
}

int calibr(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_LEFT_CLICK) startMeasurement(toolOf(data), false);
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
    // Nothing changes until the file is in place, so a failed store can simply be repeated.
    if (!writeNewCalibration(tool)) return 0;
    tool.acquiring = false;
    tool.code = kLampCode;
    setTimer(tool, false);
    for (int c : {CAL_STORE, CAL_RESET, CAL_ACTIVITY}) show(tool, c, false);
    tool.ui.SetCtrlVal(tool.panel, CAL_SIGNALS, kBlankSignals);
    showMeans(tool, false);
    return 0;
}

int reseta(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_LEFT_CLICK) resetMean(toolOf(data));
    return 0;
}

int Acqchk(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_TIMER_TICK) return 0;
    Tool& tool = toolOf(data);
    if (tool.popupOpen || !tool.acquiring || com::GetInQLen(tool.cal.serialPort) <= 0) return 0;
    tool.phase = -tool.phase;
    tool.ui.SetCtrlVal(tool.panel, CAL_ACTIVITY, (tool.phase + 1) / 2);
    switch (tool.line.take(com::ComRdByte(tool.cal.serialPort), tool.framing)) {
        case LineEvent::frame:
            processFrame(tool);
            tool.phase = -1;
            tool.ui.SetCtrlVal(tool.panel, CAL_ACTIVITY, 0);
            requestLine(tool);
            break;
        case LineEvent::fault:
            guardedMessage(tool, "Problem...",
                           "Check the hardware (Compact Flash card?) and restart");
            break;
        case LineEvent::rejected:
        case LineEvent::none:
            break;
    }
    return 0;
}

int Quit(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_COMMIT) toolOf(data).ui.QuitUserInterface(0);
    return 0;
}

}  // namespace calibrator
