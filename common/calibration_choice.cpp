/*
 * Gets the path of a calibration file, asking the person only when the search of the folder finds
 * none. The locating function builds the popup request and hands over to the picking loop, which
 * also serves callers with a reason of their own. An empty result means the person agreed to end;
 * acting on it is left to the caller.
 */
#include "common/calibration_choice.h"

#include "common/textfile.h"

namespace ui {

FileSelect calibrationFileRequest(const std::filesystem::path& directory,
                                  const std::string& title) {
    FileSelect request;
    request.directory = directory;
    request.defaultFile = "*.dat";
    request.typeList = "Calibrat.dat";
    request.title = title;
    return request;
}

std::optional<std::filesystem::path> pickCalibrationFileOrEnd(Runtime& ui,
                                                              const FileSelect& request,
                                                              const std::string& why,
                                                              const std::string& program) {
    for (;;) {
        ui.MessagePopup("WARNING", why);
        std::filesystem::path chosen;
        std::error_code ec;
        const int picked = ui.FileSelectPopup(request, chosen);
        // With the error code, a path that cannot be examined counts as no regular file instead of
        // throwing.
        if (picked > 0 && std::filesystem::is_regular_file(chosen, ec)) return chosen;
        // A bad pick skips this question and starts again at the warning, as does declining to
        // end.
        if (picked <= 0 &&
            ui.ConfirmPopup("WARNING", "No calibration file was chosen, and " + program +
                                           " cannot work without one.\n\nEnd " + program + "?"))
            return std::nullopt;
    }
}

std::optional<std::filesystem::path> locateCalibrationFileOrEnd(
    Runtime& ui, const std::filesystem::path& dir, const std::filesystem::path& startIn,
    const std::string& program) {
    if (auto found = qv::findCalibrationFile(dir)) return *found;
    return pickCalibrationFileOrEnd(ui, calibrationFileRequest(startIn, kLocateCalibrationTitle),
                                    "There is no CALIBRAT.DAT file in the default directory.",
                                    program);
}

}  // namespace ui
