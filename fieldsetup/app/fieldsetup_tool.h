// The fieldsetup tool on the panel runtime: start-up, and the four callbacks of its panel.
#pragma once

#include <filesystem>
#include <string>

#include "common/ui/ui.h"

namespace fieldsetup {

inline constexpr const char* kPanelFile = "fieldsetup.uir";
inline constexpr int PANEL = 1;

// Controls of the panel.
enum Control {
    PANEL_IDENTIFIER = 1,  // the instrument identifier, sixth word of the calibration file
    PANEL_LOGGER_TYPE,     // ring: with datalogger (0), no datalogger (1), Tavolex logger (2)
    PANEL_PORT_LIST,       // ring of the ports that could be opened: "COMn", value n
    PANEL_PORT_IN_USE,     // the port the calibration file gives
    PANEL_CALIBRATION,     // the calibration file in use, so the operator sees which one
    PANEL_CHOOSE_FILE,     // cb2
    PANEL_SELECT,          // select
    PANEL_START_FIELDRUN,  // startfieldrun
    PANEL_OFF,             // off
    PANEL_LOGGER_NOTE,     // says when the file's logger type is none of the ring's
    PANEL_PORT_NOTE,       // says when the port in use is none of the ports found
};

ui::PanelDef panelDef();

// Everything the tool keeps for the run.
struct Tool {
    explicit Tool(ui::Runtime& runtime) : ui(runtime) {}

    ui::Runtime& ui;
    int panel = -1;
    std::filesystem::path programDir;
    std::filesystem::path calibrationPath;
    int portInUse = 0;
    int loggerType = 0;
    int keep = 0;
    std::string identifier;
};

// Start-up up to the event loop: loads the panel, checks and scans the calibration file beside
// the program, lists the serial ports that open. 0, or -1 when the panel cannot be loaded.
int start(Tool& tool);
// The whole program on a runtime: start-up, the event loop, the end. 0, or -1.
int run(ui::Runtime& runtime);

int cb2(int panel, int control, int event, void* data, int eventData1, int eventData2);
int select(int panel, int control, int event, void* data, int eventData1, int eventData2);
int startfieldrun(int panel, int control, int event, void* data, int eventData1, int eventData2);
int off(int panel, int control, int event, void* data, int eventData1, int eventData2);

}  // namespace fieldsetup
