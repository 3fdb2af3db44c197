#include "flash/app/flash_tool.h"

#include <optional>

#include "common/calibration_choice.h"
#include "common/textfile.h"
#include "common/ui/designer_file.h"
#include "flash/core/flash_jobs.h"

namespace flash {

namespace {

// How the popups name this program when they ask whether to end it.
constexpr const char* kProgramName = "flash";

Tool& toolOf(void* data) { return *static_cast<Tool*>(data); }

// Lets the operator see at a glance which instrument and which kind of input are in use.
std::string sourceText(const Settings& settings) {
    const Source kind = sourceOf(settings.loggerType);
    const char* source = kind == Source::commaSeparated ? "comma-separated export"
                         : kind == Source::tavolex      ? "Tavolex export"
                                                        : "card image";
    const std::string instrument =
        settings.identifier.empty() ? "unknown instrument" : "instrument " + settings.identifier;
    const std::string unknown =
        unknownLoggerType(settings.loggerType)
            ? " (logger type " + std::to_string(settings.loggerType) + " is unknown)"
            : "";
    return "Reading a " + std::string(source) + " of " + instrument + unknown;
}

// The calibration file in the project directory, or the one the user picks. A file that
// cannot be read at all (unreadable, or far too large to be one) is no calibration file
// either: the user is told why and picks another. False when the person chose to end flash.
bool readCalibration(Tool& tool) {
    auto located =
        ui::locateCalibrationFileOrEnd(tool.ui, tool.projectDir, tool.projectDir, kProgramName);
    if (!located) return false;
    tool.calibrationPath = *located;
    SettingsReport report = readSettings(tool.calibrationPath);
    while (!report.opened) {
        located = ui::pickCalibrationFileOrEnd(
            tool.ui, ui::calibrationFileRequest(tool.projectDir, ui::kLocateCalibrationTitle),
            report.error, kProgramName);
        if (!located) return false;
        tool.calibrationPath = *located;
        report = readSettings(tool.calibrationPath);
    }
    if (!report.complete()) tool.ui.MessagePopup("Calibrat.dat", report.problem());
    if (auto unknown = unknownLoggerType(report.settings.loggerType))
        tool.ui.MessagePopup("Calibrat.dat", *unknown);
    tool.settings = report.settings;
    tool.decoder = startState(tool.settings.loggerType);
    tool.ui.SetCtrlVal(tool.panel, PANEL_SOURCE, sourceText(tool.settings));
    return true;
}

std::optional<std::filesystem::path> choose(Tool& tool, const ui::FileSelect& request) {
    std::filesystem::path chosen;
    if (tool.ui.FileSelectPopup(request, chosen) <= 0) return std::nullopt;
    return chosen;
}

std::optional<std::filesystem::path> chooseInput(Tool& tool, const char* title,
                                                 const char* filter) {
    ui::FileSelect request;
    request.directory = tool.inputDir;
    request.defaultFile = filter;
    request.typeList = filter;
    request.title = title;
    auto input = choose(tool, request);
    if (input) tool.inputDir = input->parent_path();
    return input;
}

bool hasDataFileEnding(const std::filesystem::path& path) {
    const std::string ending = path.extension().string();
    return ending.size() == 3 && ending[0] == '.' && (ending[1] | 0x20) == 'm' &&
           (ending[2] | 0x20) == 'v';
}

ui::FileSelect dataFileRequest(const Tool& tool) {
    ui::FileSelect request;
    request.directory = tool.projectDir;
    request.defaultFile = "*.mv";
    request.typeList = "*.mv";
    request.title = "Save data file as:";
    request.button = ui::VAL_SAVE_BUTTON;
    return request;
}

// A typed name without the ".mv" ending gets it, as data files are known by it. Replacing an
// existing file is asked about here, once the name is complete, and "no" asks for another name;
// a name the job refuses (a card image's, the input's) is passed on unasked, so its refusal
// comes before any question.
// `request` is the save popup; the first data file's is dataFileRequest(). `dataFile`: a name
// typed without ".mv" gets it.
std::optional<std::filesystem::path> chooseDataFile(Tool& tool, const std::filesystem::path& input,
                                                    const ui::FileSelect& request,
                                                    bool dataFile = true) {
    // A "no" to replacing a file asks for another name: the extraction goes on.
    for (;;) {
        auto chosen = choose(tool, request);
        if (!chosen) return chosen;
        if (dataFile && !hasDataFileEnding(*chosen) && !hasCardImageName(*chosen))
            *chosen += kDataFileEnding;
        if (outputProblem(*chosen, input, tool.settings)) return chosen;
        std::error_code ec;
        const std::string name = chosen->filename().string();
        if (!std::filesystem::exists(*chosen, ec) ||
            tool.ui.ConfirmPopup("Replace " + name + "?",
                                 name + " already exists. Do you want to replace it?",
                                 ui::CONFIRM_DEFAULT_NO))
            return chosen;
    }
}

Progress showRecords(Tool& tool) {
    return [&tool](int m) { tool.ui.SetCtrlVal(tool.panel, PANEL_RECORDS, m); };
}

// What a job did: what it wrote, or why it stopped short; a cancelled one is not told.
void report(Tool& tool, const char* title, const Result& result) {
    if (result.status == Status::done)
        tool.ui.MessagePopup(title, summary(result));
    else if (result.status != Status::cancelled)
        tool.ui.MessagePopup(title, result.message);
}

// What a job on `card` did, as report() tells it; when records stay on the card after its stop,
// the user is asked instead whether to read them into another file: true for yes.
bool reportAndOfferTheRest(Tool& tool, const char* title, const char* job, const Result& result,
                           const std::filesystem::path& card) {
    const auto left = recordsLeftOnCard(result, job, card);
    if (!left) {
        report(tool, title, result);
        return false;
    }
    return tool.ui.ConfirmPopup(
               "Read the rest of the card?",
               summary(result) + "\n\n" + *left + "\n\nRead them into another file?") == 1;
}

// The save popup for the records from `slot` on, offering "run-slot1201.mv" beside "run.mv".
ui::FileSelect restRequest(const ui::FileSelect& first, const std::filesystem::path& written,
                           uint64_t slot) {
    ui::FileSelect request = first;
    request.directory = written.parent_path();
    request.defaultFile =
        written.stem().string() + "-slot" + std::to_string(slot) + written.extension().string();
    request.title = "Save the records from slot " + std::to_string(slot) + " as:";
    return request;
}

}  // namespace

ui::PanelDef panelDef() {
    return {kPanelFile,
            PANEL,
            {
                {PANEL_EXTRACT, "extractButton", ui::ControlKind::CommandButton, extract},
                {PANEL_RETRIEVE, "retrieveButton", ui::ControlKind::CommandButton, retrieve},
                {PANEL_FORMAT, "formatButton", ui::ControlKind::CommandButton, formater},
                {PANEL_QUIT, "quitButton", ui::ControlKind::CommandButton, quit},
                {PANEL_RECORDS, "recordsDisplay", ui::ControlKind::NumericDisplay},
                {PANEL_BUSY, "busyLed", ui::ControlKind::Led},
                {PANEL_SOURCE, "sourceLabel", ui::ControlKind::TextMessage},
                {PANEL_PLOT, "plotButton", ui::ControlKind::CommandButton, plotData},
            },
            PANEL_QUIT,
            ui::panelFile("flash.ui")};
}

int start(Tool& tool) {
    tool.projectDir = tool.ui.GetProjectDir();
    tool.inputDir = tool.projectDir;
    tool.ui.RegisterPanel(panelDef());
    tool.panel = tool.ui.LoadPanel(0, kPanelFile, PANEL);
    if (tool.panel < 0) return -1;
    tool.ui.SetCallbackData(tool.panel, &tool);
    tool.ui.DisplayPanel(tool.panel);
    if (!readCalibration(tool)) return kEnded;
    // Text exports hold no card slots: retrieval and formatting have no use with them.
    if (sourceOf(tool.settings.loggerType) != Source::card) {
        tool.ui.SetCtrlAttribute(tool.panel, PANEL_RETRIEVE, ui::ATTR_VISIBLE, 0);
        tool.ui.SetCtrlAttribute(tool.panel, PANEL_FORMAT, ui::ATTR_VISIBLE, 0);
    }
    return 0;
}

int run(ui::Runtime& runtime, ShowPlot showPlot) {
    Tool tool(runtime);
    tool.showPlot = std::move(showPlot);
    const int started = start(tool);
    if (started < 0) return -1;
    if (started == 0) runtime.RunUserInterface();
    runtime.DiscardPanel(tool.panel);
    return 0;
}

int extract(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    const bool card = sourceOf(tool.settings.loggerType) == Source::card;
    const auto input = chooseInput(
        tool, card ? "Read an existing FLASHCAR file" : "Read an existing TXT file", "");
    if (!input) return 0;
    ui::FileSelect request = dataFileRequest(tool);
    uint64_t fromSlot = 0;
    // After a stop with records behind it, the user may read them on into further data files.
    for (;;) {
        const Result result = flash::extract(
            tool.decoder, tool.settings, *input,
            [&] { return chooseDataFile(tool, *input, request); }, showRecords(tool), fromSlot);
        if (result.status == Status::done) tool.lastDataFile = result.output;
        if (!reportAndOfferTheRest(tool, "Extraction", "extraction", result, *input)) return 0;
        fromSlot = result.stop.nextSlot;
        request = restRequest(request, result.output, fromSlot);
    }
}

int retrieve(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    ui::FileSelect request;
    request.directory = tool.projectDir;
    request.defaultFile = "*.dat";
    request.typeList = "*.dat";
    request.title = "Read an existing FLASHCAR file";
    const auto input = choose(tool, request);
    if (!input) return 0;
    std::filesystem::path output = std::filesystem::current_path() / kRetrievalName;
    ui::FileSelect rest = request;
    rest.button = ui::VAL_SAVE_BUTTON;
    uint64_t fromSlot = 0;
    for (;;) {
        const Result result = flash::retrieve(tool.decoder, tool.settings, *input, output,
                                              showRecords(tool), fromSlot);
        if (result.status == Status::done) tool.lastDataFile = output;
        if (!reportAndOfferTheRest(tool, "Retrieval", "retrieval", result, *input)) return 0;
        fromSlot = result.stop.nextSlot;
        rest = restRequest(rest, output, fromSlot);
        const auto chosen = chooseDataFile(tool, *input, rest, false);
        if (!chosen) return 0;
        output = *chosen;
    }
}

int formater(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    // No is the default: a key pressed by mistake erases no card.
    if (!tool.ui.ConfirmPopup("Old data will be erased", "Initialize Compact Flash?",
                              ui::CONFIRM_DEFAULT_NO))
        return 0;
    ui::FileSelect request;
    request.directory = tool.projectDir;
    request.defaultFile = kCardImageName;
    request.typeList = "*.dat";
    request.title = "Please locate your Flash card drive and accept file name";
    // Not a save popup: the confirmation above was the one question about the old card.
    request.button = ui::VAL_SELECT_BUTTON;
    request.allowMakeDirectory = true;
    if (const auto accepted = choose(tool, request)) {
        const Result result = writeBlankCard(
            cardImagePathFor(*accepted), showRecords(tool),
            [&tool](bool on) { tool.ui.SetCtrlVal(tool.panel, PANEL_BUSY, on ? 1 : 0); });
        if (result.status == Status::done)
            tool.ui.MessagePopup("Card formatting",
                                 "Blank card image written to " + result.output.string());
        else
            tool.ui.MessagePopup("Card formatting", result.message);
    }
    tool.ui.SetCtrlVal(tool.panel, PANEL_BUSY, 0);
    return 0;
}

int plotData(int, int, int event, void* data, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    Tool& tool = toolOf(data);
    ui::FileSelect request;
    // The data file just written, else any data file in the project directory.
    request.directory =
        tool.lastDataFile.empty() ? tool.projectDir : tool.lastDataFile.parent_path();
    request.defaultFile =
        tool.lastDataFile.empty() ? "*.mv" : tool.lastDataFile.filename().string();
    request.typeList = "*.mv";
    request.restrictExtension = false;  // retreive.dat and thinout's files too
    request.title = "Plot a data file";
    const auto chosen = choose(tool, request);
    if (!chosen || !tool.showPlot) return 0;
    // A pipe would be read without end, a folder or a device not at all.
    if (auto problem = qv::inputFileProblem(*chosen)) {
        tool.ui.MessagePopup("Plot", *problem);
        return 0;
    }
    // A comma-separated export's dates are written day first.
    const auto written = sourceOf(tool.settings.loggerType) == Source::commaSeparated
                             ? plot::DateOrder::DayFirst
                             : plot::DateOrder::YearFirst;
    tool.showPlot(*chosen, written, tool.calibrationPath);
    return 0;
}

int quit(int, int, int event, void* data, int, int) {
    if (event == ui::EVENT_COMMIT) toolOf(data).ui.QuitUserInterface(0);
    return 0;
}

}  // namespace flash
