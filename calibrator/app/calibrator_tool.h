// The calibrator on the panel runtime: start-up, and the callbacks of its panel.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "calibrator/core/calibrator_frames.h"
#include "calibrator/core/calibrator_lines.h"
#include "common/calfile.h"
#include "common/ui/ui.h"

namespace calibrator {

inline constexpr const char* kPanelFile = "calibrator.uir";
inline constexpr int CAL = 1;
inline constexpr const char* kTitle = "QORVENT Field fluorometer Calibration utility Vers. 1.4";

// Bytes are processed one at a time and in order, as the port's arrival notification tells
// of them. Where the line under way cannot have ended yet, CAL_TIMER takes them in a few at a
// time, one tick later, and so do those that arrived while a callback or a popup was under
// way: the timer runs only while such bytes wait, and a measurement costs little processor.
inline constexpr double kTickSeconds = 0.01;
// A byte's time on the link at the 9600 baud the port is opened with (10 bits a byte), and the
// longest a serial adapter holds received bytes back (USB adapters hand them on in packets).
inline constexpr double kByteSeconds = 10.0 / 9600.0;
inline constexpr double kAdapterLatency = 0.032;
// CAL_WATCH looks after a running measurement: a port that went away, bytes the arrival
// notification did not announce, an instrument that stopped answering.
inline constexpr double kWatchSeconds = 0.5;
// With no frame for this long during a measurement, the instrument is taken not to answer.
inline constexpr double kSilenceSeconds = 3.0;
// Shortest time between two switches of the activity lamp while bytes stream in.
inline constexpr double kLampSeconds = 0.125;
// Wait between the first request of a measurement and taking in its answer.
inline constexpr double kStartDelay = 0.2;
// After a No to the stability question, it comes again only once this long and this many
// frames have passed, so that Store and Quit can be reached however noisy the signal.
inline constexpr double kAskAgainSeconds = 5.0;
inline constexpr int kAskAgainFrames = 10;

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
    CAL_MESSAGE,    // the text output line: what the tool has to tell, the latest message
    CAL_PORT,       // the instrument's port number (COMn), to choose another than the file's
    CAL_WATCH,      // timer: looks after a running measurement (kWatchSeconds)
    CAL_NOTES,      // what start-up found in the calibration file, shown for the whole run
    CAL_MEASURING,  // what is being measured and where its running mean is stored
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

    int port = 0;            // the port in use: the file's, until another is chosen
    bool portOpen = false;   // it opened, and has not failed since
    std::string portDevice;  // the device it was opened on
    // The calibration as last read or written, formatted with a fixed date.
    std::string savedText;
    // Why the calibrator holds something else than the file read at start-up says, when the
    // user kept it anyway (Store then writes nothing); empty else.
    std::string readProblem;
    // Where the file a store writes differs from the file read, beyond the date and rounding.
    std::vector<std::string> storeChanges;

    int selected = 0;  // index in CAL_STANDARDS
    int code = 0;      // standard code of the running measurement
    bool acquiring = false;
    RunningMean mean;
    LineAssembler line;
    int phase = -1;                                   // activity lamp
    std::chrono::steady_clock::time_point lampSetAt;  // when the lamp was last switched
    bool popupOpen = false;  // a popup of the tool is open: no tick takes in
    int busy = 0;            // a callback of the panel, or the taking in of bytes, is running
    bool arrivedMeanwhile = false;  // bytes arrived while the last bytes were taken in
    std::chrono::steady_clock::time_point lastIntake;  // when waiting bytes were last taken in
    bool intakeOn = true;  // CAL_TIMER is on; start-up switches it off for certain

    // The running measurement, as CAL_WATCH sees it.
    int framesSinceStart = 0;
    int droppedSinceStart = 0;  // lines of an accepted length whose lamp blocks did not read
    double silenceSeconds = kSilenceSeconds;
    std::chrono::steady_clock::time_point lastHeard;  // the last frame or request
    bool requestPending = false;  // a request went out, and no line has ended since
    // The last No to the stability question: frames since (-1: none since the last reset) and
    // when; meanwhile the message line shows the instability.
    int framesSinceNo = -1;
    std::chrono::steady_clock::time_point noAt;
    double askAgainSeconds = kAskAgainSeconds;
    bool instabilityTold = false;
    bool skipLine = false;      // the next line answers a request of the measurement before
    bool silenceTold = false;   // the message line says why no frame comes
    size_t rejectedLength = 0;  // length of the last line of a length not accepted, or 0
    bool faultSeen = false;     // the instrument sent its hardware-fault line
};

// start()'s result when the person chose to end the calibrator at start-up (no calibration
// file): the program ends without its event loop.
inline constexpr int kEnded = 1;

// Start-up up to the event loop. 0; kEnded; or -1 when the panel cannot be loaded.
int start(Tool& tool);
// The whole program on a runtime: start-up, the event loop, the end. 0, or -1.
int run(ui::Runtime& runtime);

// The gap warnings and the file, dated `date`; false (after a popup saying why) when
// "calibrat.new" was not written.
bool writeNewCalibration(Tool& tool, qv::CalendarDate date);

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
int watch(int panel, int control, int event, void* data, int eventData1, int eventData2);
int comport(int panel, int control, int event, void* data, int eventData1, int eventData2);
int Quit(int panel, int control, int event, void* data, int eventData1, int eventData2);

}  // namespace calibrator
