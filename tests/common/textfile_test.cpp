#include "common/textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>

#include "common/calfile.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

class FileRules : public ::testing::Test {
  protected:
    size_t entries() { return std::distance(fs::directory_iterator(dir), {}); }

    const TempDir temp;
    const fs::path dir = temp.path();
};

TEST_F(FileRules, FindsTheCalibrationFileInAnyCase) {
    EXPECT_FALSE(qv::findCalibrationFile(dir));
    writeFile(dir / "CALIBRAT.DAT", "x");
    ASSERT_TRUE(qv::findCalibrationFile(dir));
    EXPECT_EQ(qv::findCalibrationFile(dir)->filename(), "CALIBRAT.DAT");
    writeFile(dir / "Calibrat.dat", "y");
    EXPECT_EQ(qv::findCalibrationFile(dir)->filename(), "Calibrat.dat");
    EXPECT_FALSE(qv::findCalibrationFile(dir / "missing"));
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "sub" / "calibrat.dat");  // a folder is not the file
    EXPECT_FALSE(qv::findCalibrationFile(dir / "sub"));
}

TEST_F(FileRules, WriterEndsEveryLineWithCrLf) {
    qv::TextWriter out;
    ASSERT_TRUE(out.open(dir / "a.txt"));
    out.line("one");
    out.line("");
    out.write("raw");
    ASSERT_TRUE(out.close());
    EXPECT_EQ(readFile(dir / "a.txt"), "one\r\n\r\nraw");
}

TEST_F(FileRules, WriterReportsAFolderThatCannotHoldTheFile) {
    qv::TextWriter out;
    EXPECT_FALSE(out.open(dir / "missing" / "a.txt"));
    EXPECT_NE(out.error().find("missing"), std::string::npos) << out.error();
    // Writing after a failed open must do no harm, and close() must still report the failure, so a
    // caller may write everything and check once at the end.
    out.line("dropped");
    EXPECT_FALSE(out.close());
}

TEST_F(FileRules, ReaderTakesLfAndCrLf) {
    writeFile(dir / "in.txt", "a\r\nb\n\r\nlast");
    qv::LineReader in;
    ASSERT_TRUE(in.open(dir / "in.txt"));
    std::vector<std::string> got;
    for (std::string l; in.next(l);) got.push_back(l);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "last"}));
    EXPECT_FALSE(qv::LineReader().open(dir / "none.txt"));

    // A pipe would block the open until a writer came, a device (the zero device's numbers)
    // would give one endless line: neither is read. The pipe is held open here, so that a
    // reader that did open it would not block the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    const int held = ::open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK);
    EXPECT_FALSE(qv::LineReader().open(dir / "fifo"));
    ::close(held);
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod((dir / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        EXPECT_FALSE(qv::LineReader().open(dir / "zero"));
    }
}

TEST_F(FileRules, ReplaceSwapsTheWholeFileAndLeavesNoTemporary) {
    writeFile(dir / "Calibrat.dat", "old");
    ASSERT_TRUE(qv::replaceFile(dir / "Calibrat.dat", "new\r\n"));
    EXPECT_EQ(readFile(dir / "Calibrat.dat"), "new\r\n");
    EXPECT_EQ(entries(), 1u);
}

// The temporary files that killed jobs left behind for the same target go with the next job
// that stages it; a file some process is still writing, another target's, or a name of another
// form stays.
TEST_F(FileRules, StagingSweepsTheTemporaryFilesKilledJobsLeftOfTheSameTarget) {
    const std::string stale = ".run.mv.0123456789abcdef.tmp", live = ".run.mv.fedcba9876543210.tmp";
    const std::vector<std::string> kept = {
        live,
        ".other.mv.0123456789abcdef.tmp",  // another target
        ".run.mv.tmp",                     // not the staged form
        ".run.mv.0123456789ABCDEF.tmp",    // nor this
        "run.mv.0123456789abcdef.tmp",     // nor this
        ".run.mv.0123456789abcde.tmp",     // fifteen digits
    };
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::string& name : kept) writeFile(dir / name, "x");
    writeFile(dir / stale, std::string(100000, 'x'));
    for (const auto& e : fs::directory_iterator(dir)) fs::last_write_time(e.path(), old);
    // A job that began before this program and still writes its file holds it so.
    const int writing = ::open((dir / live).c_str(), O_RDONLY);
    ASSERT_GE(writing, 0);
    ASSERT_EQ(::flock(writing, LOCK_EX), 0);

    // A temporary file of about this program's age may belong to a job that has just begun.
    writeFile(dir / ".run.mv.00000000000000aa.tmp", "x");

    ASSERT_TRUE(qv::replaceFile(dir / "run.mv", "new\r\n"));
    EXPECT_FALSE(fs::exists(dir / stale));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(dir / ".run.mv.00000000000000aa.tmp"));
    EXPECT_EQ(readFile(dir / "run.mv"), "new\r\n");
    ::close(writing);
}

TEST_F(FileRules, ReplaceKeepsThePermissionsOfTheReplacedFile) {
    const fs::path target = dir / "Calibrat.dat";
    for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read,
                            fs::perms::owner_all | fs::perms::group_read}) {
        writeFile(target, "old");
        fs::permissions(target, mode);
        ASSERT_TRUE(qv::replaceFile(target, "new\r\n"));
        EXPECT_EQ(readFile(target), "new\r\n");
        EXPECT_EQ(fs::status(target).permissions(), mode);
    }
}

// Through a link, relative or absolute, chained or dangling, the file it points to is replaced
// and every link stays a link.
TEST_F(FileRules, ReplaceThroughALinkReplacesTheFileItPointsTo) {
    fs::create_directory(dir / "real");
    const fs::path file = dir / "real" / "Calibrat.dat";
    writeFile(file, "old");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("real/Calibrat.dat", dir / "relative.dat");
    fs::create_symlink(file, dir / "absolute.dat");
    fs::create_symlink("relative.dat", dir / "chained.dat");
    for (const char* link : {"relative.dat", "absolute.dat", "chained.dat"}) {
        SCOPED_TRACE(link);
        const std::string text = std::string("through ") + link;
        ASSERT_TRUE(qv::replaceFile(dir / link, text));
        EXPECT_TRUE(fs::is_symlink(dir / link));
        EXPECT_EQ(readFile(file), text);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1)
            << "the temporary file was staged beside the link";
    }

    fs::create_symlink("real/new.dat", dir / "dangling.dat");
    ASSERT_TRUE(qv::replaceFile(dir / "dangling.dat", "created"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.dat"));
    EXPECT_EQ(readFile(dir / "real" / "new.dat"), "created");

    fs::create_symlink("loop2.dat", dir / "loop1.dat");
    fs::create_symlink("loop1.dat", dir / "loop2.dat");
    const auto loop = qv::replaceFile(dir / "loop1.dat", "x");
    EXPECT_FALSE(loop);
    EXPECT_NE(loop.error.find("loop1.dat"), std::string::npos) << loop.error;
    EXPECT_TRUE(fs::is_symlink(dir / "loop1.dat"));
}

TEST_F(FileRules, ReplaceIntoAMissingFolderFailsClearly) {
    // The missing folder is not created; the error has to name it.
    const auto result = qv::replaceFile(dir / "missing" / "calibrat.new", "x");
    EXPECT_FALSE(result);
    EXPECT_NE(result.error.find("missing"), std::string::npos) << result.error;
}

// A write that fails half-way (here: the file-size limit) must leave the earlier file as it was.
TEST_F(FileRules, FailedWriteLeavesTheEarlierFileUntouched) {
    const fs::path target = dir / "calibrat.new";
    writeFile(target, "earlier");
    qv::Calibration cal;
    cal.identifier = "X1";
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto result = qv::writeCalibration(target, cal, {2026, 1, 2});
        ::_exit(result ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the failed write must be reported";
    EXPECT_EQ(readFile(target), "earlier");
    EXPECT_EQ(entries(), 1u) << "no temporary file left behind";
}

// Nothing but a regular file is ever replaced: a device node, a FIFO, a folder, or a link to
// one of them is refused before anything is written, and stays what it was.
TEST_F(FileRules, ReplaceRefusesAnythingButARegularFile) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_directory(dir / "folder");
    const bool root = ::geteuid() == 0;
    // The null device's numbers, made here so that no system file is at stake.
    if (root)
        ASSERT_EQ(::mknod((dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    else
        std::printf(
            "[  NOTE    ] not root: no device node can be made; the FIFO and the "
            "folder stand for it\n");
    fs::create_symlink(root ? "device" : "fifo", dir / "link");
    const size_t before = entries();
    struct Case {
        const char* name;
        const char* says;
    };
    for (const Case& c :
         {Case{"fifo", "is a pipe"}, Case{"folder", "is a folder"}, Case{"device", "is a device"},
          Case{"link", root ? "is a device" : "is a pipe"}}) {
        if (!fs::exists(fs::symlink_status(dir / c.name))) continue;
        SCOPED_TRACE(c.name);
        const auto type = fs::symlink_status(dir / c.name).type();
        const auto result = qv::replaceFile(dir / c.name, "data");
        EXPECT_FALSE(result);
        EXPECT_NE(result.error.find((dir / c.name).string() + " " + c.says), std::string::npos)
            << result.error;
        EXPECT_EQ(fs::symlink_status(dir / c.name).type(), type);
        EXPECT_EQ(entries(), before) << "no temporary file left";
    }
}

// A calibration file is a few KB: a larger file is refused unread, a pipe without waiting.
TEST_F(FileRules, CalibrationFileLargerThanAnyRealOneIsRefused) {
    std::string bytes;
    writeFile(dir / "largest.dat", std::string(qv::kCalibrationFileLimit, 'x'));
    EXPECT_TRUE(qv::readCalibrationBytes(dir / "largest.dat", bytes));
    EXPECT_EQ(bytes.size(), qv::kCalibrationFileLimit);

    writeFile(dir / "larger.dat", std::string(qv::kCalibrationFileLimit + 1, 'x'));
    // A sparse file of 2 GB: nothing is read into memory.
    { std::ofstream(dir / "huge.dat"); }
    fs::resize_file(dir / "huge.dat", std::uintmax_t{2} << 30);
    for (const char* name : {"larger.dat", "huge.dat"}) {
        const auto read = qv::readCalibrationBytes(dir / name, bytes);
        EXPECT_FALSE(read);
        EXPECT_NE(read.error.find((dir / name).string() + " is not a calibration file"),
                  std::string::npos)
            << read.error;
        EXPECT_TRUE(bytes.empty());
    }

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    const auto fifo = qv::readCalibrationBytes(dir / "fifo", bytes);
    EXPECT_NE(fifo.error.find("is a pipe"), std::string::npos) << fifo.error;
}

}  // namespace
