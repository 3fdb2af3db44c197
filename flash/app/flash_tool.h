// The flash tool on the panel runtime: start-up, and the four callbacks of its panel.
#pragma once

#include <filesystem>
#include <functional>

#include "common/ui/ui.h"
#include "flash/core/flash_decoder.h"
#include "flash/core/flash_settings.h"
#include "plot/core/date_order.h"

namespace flash {

inline constexpr const char* kPanelFile = "flash.uir";
inline constexpr int PANEL = 1;
inline constexpr const char* kDataFileEnding = ".mv";

// Controls of the panel.
enum Control {
    PANEL_EXTRACT = 1,
    PANEL_RETRIEVE,
    PANEL_FORMAT,
    PANEL_QUIT,
    PANEL_RECORDS,  // record just written; block pair just written while formatting
    PANEL_BUSY,     // lit while a card image is written
    PANEL_SOURCE,   // the instrument and the kind of input its logger type selects
    PANEL_PLOT,
};

ui::PanelDef panelDef();

// Opens the chart window of a data file, telling the order in which the logger in use has its
// dates written and the calibration file in use (the window offers concentrations through it);
// the windowed program puts it in, a test records it.
using ShowPlot = std::function<void(const std::filesystem::path&, plot::DateOrder,
                                    const std::filesystem::path& calibration)>;

// Everything the tool keeps for the run.
struct Tool {
    explicit Tool(ui::Runtime& runtime) : ui(runtime) {}

    ui::Runtime& ui;
    int panel = -1;
    std::filesystem::path projectDir;
    std::filesystem::path calibrationPath;
    std::filesystem::path inputDir;  // where the next input popup opens
    Settings settings;
    DecoderState decoder;
    std::filesystem::path lastDataFile;  // the data file last written, offered by Plot
    ShowPlot showPlot;
};

// start()'s result when the person chose to end flash at start-up (no calibration file): the
// program ends without its event loop.
inline constexpr int kEnded = 1;

// Start-up up to the event loop: loads the panel, finds and reads the calibration file, fills
// the panel. 0; kEnded; or -1 when the panel cannot be loaded.
int start(Tool& tool);
// The whole program on a runtime: start-up, the event loop, the end. 0, or -1.
int run(ui::Runtime& runtime, ShowPlot showPlot = {});

int extract(int panel, int control, int event, void* data, int eventData1, int eventData2);
int retrieve(int panel, int control, int event, void* data, int eventData1, int eventData2);
int formater(int panel, int control, int event, void* data, int eventData1, int eventData2);
int plotData(int panel, int control, int event, void* data, int eventData1, int eventData2);
int quit(int panel, int control, int event, void* data, int eventData1, int eventData2);

}  // namespace flash
