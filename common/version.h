// The suite's one version, shown by every program: the project's version and, where the build
// was made from a git work tree, the commit it stood at.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// "1.0 (commit 1a2b3c4d5e)", "1.0 (commit 1a2b3c4d5e, modified)" when the tree held changes
// not yet committed, or "1.0" when the build had no commit to name.
const std::string& suiteVersion();

// "<program>: QORVENT suite <suiteVersion()>", the answer to --version.
std::string versionLine(std::string_view program);

// Whether the first argument is --version; if so, prints versionLine(program) on standard
// output. The program then ends with status 0.
bool answerVersion(int argc, char** argv, std::string_view program);

}  // namespace qv
