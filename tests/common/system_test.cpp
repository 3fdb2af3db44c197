// The system layer where it differs from system to system: what an interrupt's handler does to
// the file it leaves behind, in a folder named with letters outside ASCII.
#include "common/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/path_text.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

TEST(SystemLayer, AnInterruptRemovesAFileByTheSystemsNameForIt) {
    const TempDir made(qv::pathFromText("Feld é €"));
    const fs::path& folder = made.path();
    const fs::path file = folder / qv::pathFromText("Messung ü.mv.tmp");
    std::ofstream(file) << "partial";
    ASSERT_TRUE(fs::exists(file));
    qv::sys::removeNow(file.c_str());
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
