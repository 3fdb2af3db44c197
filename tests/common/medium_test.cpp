// A replaced file reaches the medium before it is renamed into place, and the rename before the
// replacement returns. The test program stands between the suite and the system's flush calls
// (its own definitions win at link time) and notes what each flush found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/textfile.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

struct Flush {
    std::string file;  // what the descriptor names
    bool folder = false;
    long long size = 0;
    std::string targetThen;  // the target's content at the time
};

std::vector<Flush> g_flushes;
fs::path g_target;

void note(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code ec;
    struct stat st {};
    ::fstat(fd, &st);
    g_flushes.push_back({fs::read_symlink(link, ec).string(), S_ISDIR(st.st_mode),
                         static_cast<long long>(st.st_size), readFile(g_target)});
}

}  // namespace

extern "C" int fdatasync(int fd) {
    note(fd);
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int fsync(int fd) {
    note(fd);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

TEST(Medium, ReplacedFileIsFlushedBeforeTheRenameAndItsFolderAfter) {
    const TempDir temp;
    const fs::path dir = temp.path();
    g_target = dir / "Calibrat.dat";
    std::ofstream(g_target, std::ios::binary) << "old";
    g_flushes.clear();

    const std::string text(100000, 'n');
    ASSERT_TRUE(qv::replaceFile(g_target, text));

    ASSERT_EQ(g_flushes.size(), 2u);
    const Flush& data = g_flushes[0];
    EXPECT_FALSE(data.folder);
    EXPECT_EQ(fs::path(data.file).parent_path(), dir);
    EXPECT_NE(fs::path(data.file).filename(), "Calibrat.dat") << "the temporary file";
    EXPECT_EQ(data.size, static_cast<long long>(text.size())) << "all of it written first";
    EXPECT_EQ(data.targetThen, "old") << "before the rename";
    const Flush& folder = g_flushes[1];
    EXPECT_TRUE(folder.folder);
    EXPECT_EQ(folder.file, dir.string());
    EXPECT_EQ(folder.targetThen, text) << "after the rename";
}

}  // namespace
