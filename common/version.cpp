/*
 * Composes the version text once from build-time macros and answers a leading --version with it.
 */
#include "common/version.h"

#include <cstdio>
#include <string_view>

#include "suite_commit.h"  // generated at build time: QORVENT_COMMIT, QORVENT_MODIFIED

namespace qv {

const std::string& suiteVersion() {
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const std::string text = [] {
        std::string v = QORVENT_VERSION;
        const std::string_view commit = QORVENT_COMMIT;
        if (!commit.empty()) {
            v += " (commit ";
            v += commit;
            v += QORVENT_MODIFIED ? ", modified)" : ")";
        }
        return v;
    }();
    return text;
}

std::string versionLine(std::string_view program) {
    return std::string(program) + ": QORVENT suite " + suiteVersion();
}

bool answerVersion(int argc, char** argv, std::string_view program) {
    // The count is tested first, since argv[1] may be null without arguments.
    if (argc < 2 || std::string_view(argv[1]) != "--version") return false;
    std::printf("%s\n", versionLine(program).c_str());
    return true;
}

}  // namespace qv
