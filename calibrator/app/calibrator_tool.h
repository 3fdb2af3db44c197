// The calibrator on the panel runtime: start-up, and the callbacks of its panel.
#pragma once

#include <filesystem>

#include "calfile.h"
#include "calibrator_frames.h"
#include "calibrator_lines.h"
#include "ui/ui.h"

namespace calibrator {

inline constexpr const char* kPanelFile = "calibrator.uir";
inline constexpr int CAL = 1;
inline constexpr const char* kTitle = "QORVENT Field fluorometer Calibration utility Vers. 1.4";

// One byte per tick must keep up with 9600 baud (1.04 ms a byte). A 1 ms timer falls behind as
// soon as the system is busy, so the timer fires whenever the event loop is free; it runs only
// while a measurement does, so the tool is idle otherwise.
inline constexpr double kTickSeconds = 0.0;
// Wait between the first request of a measurement and taking in its answer.
inline constexpr double kStartDelay = 0.2;

// Controls of the panel.
enum Control {
    CAL_STANDARDS = 1,
    CAL_LAMP1_LABEL,
    CAL_LAMP2_LABEL,
    CAL_LAMP3_LABEL,
    CAL_LAMP4_LABEL,
    CAL_NAME1,
    CAL_NAME2,
    CAL_NAME3,
    CAL_SIGNALS,
    CAL_ACTIVITY,
    CAL_MEAN_L1,
    CAL_MEAN_L2,
    CAL_MEAN_L3,
    CAL_MEAN_L4,
    CAL_MEAN_FRAME,
    CAL_STORED_L1,
    CAL_STORED_L2,
    CAL_STORED_L3,
    CAL_STORED_L4,
    CAL_DECADE_1PPB,
    CAL_DECADE_10PPB,
    CAL_DECADE_100PPB,
    CAL_DECADE_1PPM,
    CAL_DECADE_10PPM,
    CAL_START,
    CAL_STORE,
    CAL_RESET,
    CAL_QUIT,
    CAL_TIMER,
    CAL_MESSAGE,  // the text output line: the lamp-count message and what the reader reported
};

ui::PanelDef panelDef();

// Everything the tool keeps for the run.
struct Tool {
    explicit Tool(ui::Runtime& runtime) : ui(runtime) {}

    ui::Runtime& ui;
    int panel = -1;
    std::filesystem::path projectDir;
    std::filesystem::path readPath;
    std::filesystem::path writePath;
    qv::Calibration cal;
    LineFraming framing;

    int selected = 0;  // index in CAL_STANDARDS
    int code = 0;      // standard code of the running measurement
    bool acquiring = false;
    RunningMean mean;
    LineAssembler line;
    int phase = -1;          // activity lamp
    bool popupOpen = false;  // the stability question or the fault popup: no tick takes in
};

// Start-up up to the event loop. 0, or -1 when the panel cannot be loaded.
int start(Tool& tool);
// The whole program on a runtime: start-up, the event loop, the end. 0, or -1.
int run(ui::Runtime& runtime);

// The gap warnings and the file; false (after a popup) when "calibrat.new" could not be written.
bool writeNewCalibration(Tool& tool);

int lbox(int panel, int control, int event, void* data, int eventData1, int eventData2);
int calibr(int panel, int control, int event, void* data, int eventData1, int eventData2);
int ppb1(int panel, int control, int event, void* data, int eventData1, int eventData2);
int ppb10(int panel, int control, int event, void* data, int eventData1, int eventData2);
int ppb100(int panel, int control, int event, void* data, int eventData1, int eventData2);
int ppm1(int panel, int control, int event, void* data, int eventData1, int eventData2);
int ppm10(int panel, int control, int event, void* data, int eventData1, int eventData2);
int r0(int panel, int control, int event, void* data, int eventData1, int eventData2);
int r1(int panel, int control, int event, void* data, int eventData1, int eventData2);
int r2(int panel, int control, int event, void* data, int eventData1, int eventData2);
int save(int panel, int control, int event, void* data, int eventData1, int eventData2);
int reseta(int panel, int control, int event, void* data, int eventData1, int eventData2);
int Acqchk(int panel, int control, int event, void* data, int eventData1, int eventData2);
int Quit(int panel, int control, int event, void* data, int eventData1, int eventData2);

}  // namespace calibrator
