/*
 * Locates the field program by path and launches it as a separate process, checking the file first
 * so that a missing program or a folder gets its own error.
 */
#include "fieldsetup/app/fieldrun_launcher.h"

#include <QProcess>
#include <QString>
#include <cerrno>

#include "common/program_folder.h"

namespace fieldsetup {

namespace {

QString qtPath(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

}  // namespace

std::filesystem::path fieldrunPath(const std::filesystem::path& programDir) {
    return qv::programFile(programDir, "fieldrun");
}

qv::FileResult startDetached(const std::filesystem::path& program,
                             const std::filesystem::path& workingDir) {
    // With an error_code these queries return false instead of throwing, so a failed query also
    // ends in an error.
    std::error_code ec;
    if (!std::filesystem::exists(program, ec))
        return {qv::describeError("cannot start", program, ENOENT)};
    if (!std::filesystem::is_regular_file(program, ec))
        return {qv::describeError("cannot start", program, 0) + ": not a program file"};
    QProcess process;
    process.setProgram(qtPath(program));
    process.setWorkingDirectory(qtPath(workingDir));
    // The child keeps running after this local QProcess is destroyed.
    if (!process.startDetached())
        return {qv::describeError("cannot start", program, 0) + ": " +
                process.errorString().toStdString()};
    return {};
}

}  // namespace fieldsetup
