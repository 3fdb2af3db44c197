/*
 * Checks where a picture may go and brings Qt up without a screen. The environment comes first,
 * through a RuntimeFolder and setQtEnvironment(), because Qt reads it when startQt() creates the
 * application.
 */
#include "cli/picture_support.h"

#include <QDir>
#include <cstdlib>

#include "common/path_text.h"
#include "common/textfile.h"
#include "plot/chart/picture.h"

namespace cli {

namespace fs = std::filesystem;

std::optional<std::string> pictureNameProblem(const fs::path& data, const fs::path& output) {
    std::error_code ec;
    // Compares the files and not their spelling, so a link to the data file is caught as well. An
    // output that does not exist yet passes.
    if (fs::equivalent(data, output, ec))
        return "the picture " + qv::pathText(output) +
               " would overwrite the data file; name another";
    if (fs::is_directory(output, ec))
        return qv::pathText(output) + " is a folder; name a picture file in it";
    if (!plot::pictureFormatOf(output))
        return "cannot tell the picture's format from " + qv::pathText(output) +
               ": give it the extension .png or .svg";
    return std::nullopt;
}

RuntimeFolder::RuntimeFolder() {
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    if (given != nullptr && *given != '\0') return;
    // Removed again with this object, which therefore has to outlive the application.
    folder_.emplace(QDir::tempPath() + QStringLiteral("/qorvent-runtime-XXXXXX"));
    // Where none can be made, Qt says what it uses instead.
    if (folder_->isValid()) qputenv("XDG_RUNTIME_DIR", folder_->path().toLocal8Bit());
}

void setQtEnvironment() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

std::unique_ptr<QApplication> startQt() {
    // QApplication keeps references to argc and argv, so they must last as long as it does; locals
    // would be gone on return.
    static int argc = 1;
    static char name[] = "qorvent";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    qv::keepNumbersInCLocale();  // Qt took the user's decimal comma
    return app;
}

}  // namespace cli
