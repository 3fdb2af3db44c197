// Files written to a full disk or into a folder the user may not write in: the user is told
// which file could not be written and why, and every file that was whole before stays whole.
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <set>

#include "common/calfile.h"
#include "fieldsetup/core/fieldsetup_calibration.h"
#include "serial/core/serial_capture.h"
#include "serial/core/serial_settings.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/device_node.h"
#include "tests/support/fault_support.h"

namespace {

using faults::dataFile;
using faults::kQorvent;
using faults::kThinout;

const std::string kEarlier = "an earlier file, whole\r\n";

// The child runs under a file size limit in place of a disk that is really full, so the error
// these tests look for is "File too large" and not "No space left on device".
const faults::Limits kFullDisk{.fileSize = 0};
// Permission bits do not hold root back, so the permission cases run their child as nobody; a test
// suite started by root would otherwise write where it should be refused.
const faults::Limits kNobody{.asNobody = true};

// Gathers names only, in a sorted set, so two snapshots compare equal whatever order the directory
// is read in. Contents need their own check.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Takes away just the write bits; read and search permission stay, so a child can still open the
// inputs in the folder while creating, renaming or removing an entry fails.
void makeReadOnly(const fs::path& dir) {
    fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// The files that replace themselves through a temporary file, each with the earlier file in
// place: the disk fills up, or the folder may not be written in.
struct Replacer {
    const char* file;
    std::function<qv::FileResult(const fs::path& target)> write;
};

const Replacer kReplacers[] = {
    {"calibrat.new",
     [](const fs::path& target) {
         qv::Calibration cal;
         cal.identifier = "QV142";
         cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
         return qv::writeCalibration(target, cal, {2026, 6, 1});
     }},
    {"serial.txt",
     [](const fs::path& target) { return serial::writeSettingsFile(target, 4, "data.txt"); }},
    {"Calibrat.dat",  // fieldsetup's select
     [](const fs::path& target) {
         // Reads chosen.dat beside the target, so the test has to put that file there before this
         // runs.
         return fieldsetup::writeSettings(target.parent_path() / "chosen.dat", target, {3, 1});
     }},
};

TEST(FullDiskAndReadOnlyFolder, ReplacedFilesKeepTheEarlierOneAndSayWhy) {
    for (const Replacer& r : kReplacers) {
        // Each file meets both faults, and each run gets its own folder, so a folder made
        // read-only never carries over into the next run.
        for (const bool readOnly : {false, true}) {
            SCOPED_TRACE(std::string(r.file) +
                         (readOnly ? " in a read-only folder" : " on a full disk"));
            TempDir dir;
            const fs::path target = dir / r.file;
            fixtures::writeFile(target, kEarlier);
            // The file the user chose in fieldsetup; the others do not read it.
            fixtures::writeFile(dir / "chosen.dat", fixtures::calibrationText("QV7", 1.0, 0));
            // Taken once both files are in place and before the write is tried, so a temporary
            // file left by the failed write shows up as an extra name.
            const auto before = entries(dir.path());
            if (readOnly) makeReadOnly(dir.path());

            // The child's text is the error the writer returned. Status 0 means only that the
            // child came to its normal end; the failed write shows in the text. The limits bind
            // the child alone, so the parent can still read the folder afterwards.
            const faults::Outcome o = faults::inChild([&] { return r.write(target).error; },
                                                      readOnly ? kNobody : kFullDisk);
            ASSERT_EQ(o.status, 0);
            EXPECT_NE(o.text.find(readOnly ? "Permission denied" : "File too large"),
                      std::string::npos)
                << o.text;
            EXPECT_NE(o.text.find(dir.path().string()), std::string::npos) << o.text;
            EXPECT_EQ(readFile(target), kEarlier);
            EXPECT_EQ(entries(dir.path()), before) << "nothing left behind";
        }
    }
}

TEST(FullDiskAndReadOnlyFolder, CaptureFileKeepsWhatItHeldAndSaysWhy) {
    TempDir dir;
    const fs::path path = dir / "data.txt";
    fixtures::writeFile(path, kEarlier);
    // Sends 100 lines of 100 characters, at least 10,000 bytes, and skips them when the file did
    // not open. The error is read after closing, so a failure that shows only on closing can still
    // be reported.
    const auto captureLines = [&](const fs::path& file) {
        serial::CaptureFile capture;
        if (capture.open(file))
            for (int i = 0; i < 100; ++i) capture.line(std::string(100, 'x'));
        capture.close();
        return capture.error();
    };

    // The 24 bytes already there and the first lines fit under 4096 bytes, then the limit stops
    // the capture partway through its 10,000 or more.
    faults::Outcome full = faults::inChild([&] { return captureLines(path); }, {.fileSize = 4096});
    EXPECT_NE(full.text.find("cannot write " + path.string()), std::string::npos) << full.text;
    // A capture adds to the file, so some new lines may follow the earlier text; only the first 24
    // bytes have to match.
    EXPECT_EQ(readFile(path).substr(0, kEarlier.size()), kEarlier);

    // A device is no capture file: refused before anything is written.
    TempDir devices;
    // Where no device node can be made, just this case is left out with a note; the read-only case
    // below still runs.
    if (makeFullDevice(devices / "full")) {
        // No limits are set here, so the refusal has to come from the capture code itself.
        full = faults::inChild([&] { return captureLines(devices / "full"); }, {});
        EXPECT_NE(full.text.find("is a device, not a file"), std::string::npos) << full.text;
    } else {
        std::printf("[  NOTE    ] %s: the device case skips\n", kNoDeviceNode);
    }

    // The capture below names a file that does not exist yet, because creating an entry is what
    // needs write permission on the folder; data.txt could still be opened under its own
    // permissions.
    makeReadOnly(dir.path());
    const faults::Outcome denied =
        faults::inChild([&] { return captureLines(dir / "new.txt"); }, kNobody);
    EXPECT_NE(denied.text.find("Permission denied"), std::string::npos) << denied.text;
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"data.txt"});
}

TEST(FullDiskAndReadOnlyFolder, ThinoutKeepsTheEarlierConvertedFile) {
    if (auto why = faults::cannotRunAsNobody(kThinout)) GTEST_SKIP() << *why;
    TempDir dir;
    fixtures::writeFile(dir / "run.mv", dataFile(400));
    fixtures::writeFile(dir / "run1.mv", kEarlier);

    // The standard input answers thinout's questions: the file run.mv, then 2. The output is
    // run1.mv, and 2048 bytes is too little for it.
    const faults::Outcome full =
        faults::runProgram(kThinout, {}, dir.path(), "run.mv\n2\n", {.fileSize = 2048});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.text, "thinout: cannot write run1.mv: File too large\n");
    EXPECT_EQ(readFile(dir / "run1.mv"), kEarlier);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"run.mv", "run1.mv"}));

    // Has to go before the folder turns read-only, since removing a file needs write permission on
    // the folder. With run1.mv gone, the second run fails on creating it, hence "cannot create"
    // where the first said "cannot write".
    fs::remove(dir / "run1.mv");
    makeReadOnly(dir.path());
    const faults::Outcome denied =
        faults::runProgram(kThinout, {}, dir.path(), "run.mv\n2\n", kNobody);
    EXPECT_EQ(denied.status, 1);
    EXPECT_EQ(denied.text, "thinout: cannot create run1.mv: Permission denied\n");
    EXPECT_EQ(readFile(dir / "run.mv"), dataFile(400));
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"run.mv"});
}

TEST(FullDiskAndReadOnlyFolder, QorventInAReadOnlyFolderWritesNothingAndSaysWhy) {
    if (auto why = faults::cannotRunAsNobody(kQorvent)) GTEST_SKIP() << *why;
    TempDir dir;
    const std::string calibration = fixtures::calibrationText("QV7", 1.0, 0);
    fixtures::writeFile(dir / "Calibrat.dat", calibration);
    fs::copy_file(QORVENT_SOURCE_DIR "/examples/flashcar.dat", dir / "flashcar.dat");
    const auto before = entries(dir.path());
    makeReadOnly(dir.path());

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"extract", "flashcar.dat", "out.mv"}, "cannot create"},
        {{"retrieve", "flashcar.dat"}, "cannot create"},
        {{"format", ".", "--yes"}, "cannot create"},
        {{"setup", "--port", "3", "--logger", "1"}, "Permission denied"},
    };
    // The cases share one folder: each must fail and change nothing, so the next one starts from
    // the same files.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const faults::Outcome o = faults::runProgram(kQorvent, c.args, dir.path(), "", kNobody);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.text.find(c.message), std::string::npos) << o.text;
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_EQ(readFile(dir / "Calibrat.dat"), calibration);
    }
    // The name check in the loop would miss an image cut short or lengthened, by format for
    // instance, so its size is compared with the example it was copied from.
    EXPECT_EQ(fs::file_size(dir / "flashcar.dat"),
              fs::file_size(QORVENT_SOURCE_DIR "/examples/flashcar.dat"));
}

TEST(FullDiskAndReadOnlyFolder, AFileTheUserMayNotWriteIsNotReplaced) {
    for (const std::string& program : {kQorvent, kThinout})
        if (auto why = faults::cannotRunAsNobody(program)) GTEST_SKIP() << *why;
    TempDir dir;
    // Everyone may write in the folder, so only the target's own mode can cause the refusal.
    // Renaming a temporary file over a read-only target needs permission on the folder alone and
    // would succeed here, so the programs must look at the target itself.
    fs::permissions(dir.path(), fs::perms::all);
    const std::string calibration = fixtures::calibrationText("QV7", 1.0, 0);
    fixtures::writeFile(dir / "Calibrat.dat", calibration);
    fs::copy_file(QORVENT_SOURCE_DIR "/examples/flashcar.dat", dir / "flashcar.dat");
    fixtures::writeFile(dir / "run.mv", dataFile(20));
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string input, target;
    };
    const Case cases[] = {
        {kQorvent, {"extract", "flashcar.dat", "out.mv"}, "", "out.mv"},
        {kQorvent, {"setup", "--port", "3", "--logger", "1"}, "", "Calibrat.dat"},
        {kThinout, {}, "run.mv\n2\n", "run1.mv"},
        {kQorvent, {"thin", "run.mv", "2"}, "", "run1.mv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Calibrat.dat keeps its real calibration, because setup has to read it; the other targets
        // get the earlier text.
        if (c.target != "Calibrat.dat") fixtures::writeFile(dir / c.target, kEarlier);
        const std::string before = readFile(dir / c.target);
        fs::permissions(dir / c.target,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        // Taken anew for each case, since each may add its own target to the folder.
        const auto names = entries(dir.path());
        const faults::Outcome o =
            faults::runProgram(c.program, c.args, dir.path(), c.input, kNobody);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.text.find("Permission denied"), std::string::npos) << o.text;
        EXPECT_EQ(readFile(dir / c.target), before);
        EXPECT_EQ(entries(dir.path()), names);
        // The last two cases both write run1.mv, so the test needs its write permission back
        // before it can lay down the earlier text again.
        fs::permissions(dir / c.target, fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST(FullDiskAndReadOnlyFolder, QorventSetupOnAFullDiskKeepsTheCalibrationFile) {
    TempDir dir;
    const std::string calibration = fixtures::calibrationText("QV7", 1.0, 0);
    fixtures::writeFile(dir / "Calibrat.dat", calibration);
    const faults::Outcome o = faults::runProgram(
        kQorvent, {"setup", "--port", "3", "--logger", "1"}, dir.path(), "", kFullDisk);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.text.find("File too large"), std::string::npos) << o.text;
    EXPECT_EQ(readFile(dir / "Calibrat.dat"), calibration);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"Calibrat.dat"});
}

// Only a regular file is ever written: a FIFO, a device node or a link to one, named as the
// output of any writer, is refused before a byte is written and stays what it was. The nodes
// are the test's own; the device has the null device's numbers.
TEST(OutputsThatAreNotFiles, EveryWriterRefusesThemBeforeWriting) {
    TempDir dir;
    fixtures::writeFile(dir / "Calibrat.dat", fixtures::calibrationText("QV7", 1.0, 0));
    fs::copy_file(QORVENT_SOURCE_DIR "/examples/flashcar.dat", dir / "flashcar.dat");
    // Makes data.mv, the input of the plot case; without it plot would fail for a reason that has
    // nothing to do with its output.
    ASSERT_EQ(
        faults::runProgram(kQorvent, {"extract", "flashcar.dat", "data.mv"}, dir.path(), "", {})
            .status,
        0);
    ASSERT_EQ(::mkfifo((dir / "fifo.svg").c_str(), 0644), 0);
    // Making a device node takes root, while any user can make a FIFO.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((dir / "device.svg").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else {
        std::printf("[  NOTE    ] not root: no device node can be made; the FIFO stands for it\n");
    }
    fs::create_symlink(root ? "device.svg" : "fifo.svg", dir / "link.svg");
    const auto before = entries(dir.path());

    const std::vector<std::vector<std::string>> writers = {
        {"extract", "flashcar.dat"},
        {"retrieve", "flashcar.dat"},
        {"calibration", "rewrite", "Calibrat.dat"},
        {"plot", "data.mv", "-o"},
    };
    for (const char* node : {"fifo.svg", "device.svg", "link.svg"}) {
        // Without root there is no device.svg. The link itself is looked at, not what it points
        // to.
        if (!fs::exists(fs::symlink_status(dir / node))) continue;
        const auto type = fs::symlink_status(dir / node).type();
        // This check follows links, so link.svg is expected to be called a pipe or a device
        // according to its target, under the link's own name.
        const std::string says =
            std::string(node) + (fs::is_fifo(dir / node) ? " is a pipe" : " is a device");
        // Copied on purpose: the node is appended to this copy, so plot gets "-o fifo.svg" in one
        // round and "-o device.svg" in another, not both.
        for (std::vector<std::string> args : writers) {
            args.push_back(node);
            SCOPED_TRACE(args[0] + " to " + node);
            const faults::Outcome o = faults::runProgram(kQorvent, args, dir.path(), "", {});
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.text.find(says), std::string::npos) << o.text;
            // For link.svg the type is that of the link, so a writer that replaced the link with a
            // regular file would be caught here.
            EXPECT_EQ(fs::symlink_status(dir / node).type(), type);
            EXPECT_EQ(entries(dir.path()), before);
        }
    }
}

}  // namespace
