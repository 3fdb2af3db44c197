// The terminal's core without a port: commands in their buffer, report texts, "serial.txt" and
// the capture's block rules over scripted blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "common/com/com.h"
#include "serial/core/serial_capture.h"
#include "serial/core/serial_commands.h"
#include "serial/core/serial_exchange.h"
#include "serial/core/serial_settings.h"
#include "serial/core/serial_texts.h"
#include "tests/support/files.h"

namespace {

using serial::NameProblem;

// A command is the six bytes "up -c ", the name as given, and at most one terminator byte. The
// term value is a ring index, not a character: 1 appends CR, 2 appends LF, and 0 or an unknown
// index appends nothing. An empty name is accepted here and a space inside a name is kept.
TEST(SerialCommands, FetchCommandIsPrefixNameAndTerminator) {
    struct Case {
        const char* name;
        int term;
        std::string bytes;
    } cases[] = {
        {"data.txt", 1, "up -c data.txt\r"},
        {"data.txt", 2, "up -c data.txt\n"},
        {"data.txt", 0, "up -c data.txt"},
        {"data.txt", 7, "up -c data.txt"},  // no such ring item: nothing appended
        {"", 1, "up -c \r"},
        {"data 01.txt", 1, "up -c data 01.txt\r"},
    };
    for (const Case& c : cases) {
        serial::Command cmd;
        ASSERT_EQ(serial::fetchCommand(c.name, c.term, cmd), NameProblem::none) << c.name;
        EXPECT_EQ(cmd.bytes(), c.bytes);
        // The zero byte sits directly behind the counted bytes, so the buffer needs room for one
        // byte more than the longest command.
        EXPECT_EQ(cmd.data[static_cast<size_t>(cmd.size)], '\0');
    }
    serial::Command cmd;
    serial::fetchCommand("data.txt", 1, cmd);
    // 6 bytes of prefix + 8 of "data.txt" + 1 CR = 15; the closing zero byte is not counted.
    EXPECT_EQ(cmd.size, 15);
}

// The limit is on the finished command, 1999 bytes, so the longest name depends on the terminator:
// 1992 characters with one (6 + 1992 + 1), 1993 without (6 + 1993). A CR or LF inside a name would
// end the command early and turn the rest into a second one. The last row breaks both rules, and
// the control character is the problem reported.
TEST(SerialCommands, NamesThatWouldOverrunTheBufferOrAddACommandAreRefused) {
    struct Case {
        size_t length;
        int term;
        char extra;  // 0: plain name
        NameProblem expected;
    } cases[] = {
        {1992, 1, 0, NameProblem::none},  // 6 + 1992 + 1 = 1999 bytes and the zero byte
        {1993, 1, 0, NameProblem::tooLong},
        {1993, 0, 0, NameProblem::none},
        {1994, 0, 0, NameProblem::tooLong},
        {1998, 2, 0, NameProblem::tooLong},  // the longest the field takes
        {10, 1, '\r', NameProblem::controlCharacter},
        {10, 1, '\n', NameProblem::controlCharacter},
        {10, 1, '\t', NameProblem::controlCharacter},
        {10, 1, '\x7f', NameProblem::controlCharacter},
        {1998, 1, '\n', NameProblem::controlCharacter},
    };
    for (const Case& c : cases) {
        std::string name(c.length, 'a');
        // The bad character goes into the middle, so looking at just the first or last character
        // of the name would not find it.
        if (c.extra) name[c.length / 2] = c.extra;
        serial::Command cmd;
        // A size no built command can have. If it is still there after a refusal, the caller's
        // command was left alone.
        cmd.size = -1;
        EXPECT_EQ(serial::fetchCommand(name, c.term, cmd), c.expected) << c.length;
        // Both accepted lengths end at the same size: 1992 with a terminator and 1993 without one
        // each give 1999.
        if (c.expected == NameProblem::none)
            EXPECT_EQ(cmd.size, static_cast<int>(6 + c.length + (c.term ? 1 : 0)));
        else
            EXPECT_EQ(cmd.size, -1) << "nothing built";
    }
    // Only the actual length has to appear in the message; the rest of its wording is left free.
    EXPECT_NE(
        serial::nameProblemText(NameProblem::tooLong, std::string(1993, 'a'), 1992).find("1993"),
        std::string::npos);
}

// The commands are joined in index order, because that is the sequence the device gets. Their
// lengths with the LF are 12, 14, 3, 3 and 28, which makes 60. Only the first one carries the
// caller's name; the log file's name is fixed.
TEST(SerialCommands, DeletionCommandsAreFiveLfEndedLinesOfSixtyBytes) {
    std::string all;
    for (int i = 0; i < serial::kDeletionCommands; ++i) {
        serial::Command cmd;
        ASSERT_EQ(serial::deletionCommand(i, "data.txt", cmd), NameProblem::none);
        all += cmd.bytes();
    }
    EXPECT_EQ(all, "rm data.txt\nrm logrs0.txt\nuc\nzc\nrs0=d,9600,logrs0.txt,300,0\n");
    EXPECT_EQ(all.size(), 60u);

    serial::Command cmd;
    // An empty name is not refused at this level: the command becomes "rm " and its LF. A caller
    // that must not send this has to look at the name first.
    ASSERT_EQ(serial::deletionCommand(0, "", cmd), NameProblem::none);
    EXPECT_EQ(cmd.bytes(), "rm \n");
    // "rm " and the LF take 4 bytes, so 1995 characters fill the 1999 bytes exactly and 1996 are
    // one too many.
    EXPECT_EQ(serial::deletionCommand(0, std::string(1995, 'n'), cmd), NameProblem::none);
    EXPECT_EQ(cmd.size, 1999);
    EXPECT_EQ(serial::deletionCommand(0, std::string(1996, 'n'), cmd), NameProblem::tooLong);
    EXPECT_EQ(serial::deletionCommand(0, "a\rb", cmd), NameProblem::controlCharacter);
}

// The report turns a byte count back into commands by walking their lengths, LF included. The
// first two end at 12 and 26 bytes, so 27 bytes means two whole commands and 1 of the 3 bytes of
// "uc". 32 bytes falls exactly on the end of the fourth, so no partial command is mentioned.
TEST(SerialDeletion, TheReportSaysExactlyWhatWentOut) {
    const struct {
        int bytesOut;
        const char* report;
    } cases[] = {
        {0, "nothing went out"},
        {5,
         "none of the 5 deletion commands went out whole, and 5 of the 12 bytes of \"rm "
         "data.txt\""},
        {27,
         "only the first 2 of the 5 deletion commands went out (rm data.txt, rm logrs0.txt), "
         "and 1 of the 3 bytes of \"uc\""},
        {32,
         "only the first 4 of the 5 deletion commands went out (rm data.txt, rm logrs0.txt, "
         "uc, zc)"},
        {60, "all five deletion commands went out"},
    };
    for (const auto& c : cases) {
        serial::DeletionOutcome outcome;
        // 60 is the full sequence for "data.txt". The name passed below must be the same one,
        // since its length decides where each later command starts.
        outcome.bytesQueued = 60;
        outcome.bytesOut = c.bytesOut;
        EXPECT_EQ(serial::deletionReport(outcome, "data.txt"), c.report) << c.bytesOut;
    }
}

// Index 0 means no terminator, 1 means CR (13) and 2 means LF (10). For any other index tried, 3
// and -1, the second argument comes back unchanged, so it serves as the value to keep when the
// ring has no such item.
TEST(SerialCommands, ReadTerminatorOfTheRingIndex) {
    EXPECT_EQ(serial::readTerminator(0, 10), 0);
    EXPECT_EQ(serial::readTerminator(1, 0), 13);
    EXPECT_EQ(serial::readTerminator(2, 0), 10);
    EXPECT_EQ(serial::readTerminator(3, 13), 13);
    EXPECT_EQ(serial::readTerminator(-1, 10), 10);
}

// The line-status report shows the texts of the set bits in one message, in bit order; bits
// it has no text for are left out.
TEST(SerialTexts, LineStatusReportJoinsTheTextsOfTheSetBitsInBitOrder) {
    // Each bit's text as the operator reads it, spelling and all, in bit order.
    const std::pair<int, const char*> texts[] = {
        {0x0001, "Input lost: Input queue filled and characters were lost.\n"},
        {0x0002, "Asynch error: Problem determining number of characters in input queue.\n"},
        {0x0010, "Parity error.\n"},
        {0x0020, "Overrun error: Received characters were lost.\n"},
        {0x0040, "Framing error: Stop bits were not received as expected.\n"},
        {0x0080, "Break: A break signal was detected.\n"},
        {0x1000,
         "Remote XOFF: An XOFF character was received.\nIf XON/XOFF was enabled, no characters "
         "are removed from the output queue and sent to another device until that device sends "
         "an XON character.\n"},
        {0x2000, "Remote XON: An XON character was received.\nTransmisson can resume.\n"},
        {0x4000,
         "Local XOFF: An XOFF character was sent to\n the other device.  If XON/XOFF was enabled, "
         "XOFF is\n transmitted when the input queue is 50%, 75%, and 90%\n full.\n"},
        {0x8000,
         "Local XON: An XON character was sent to\n the other device.  If XON/XOFF was enabled, "
         "XON is\n transmitted when the input queue empties after XOFF\n was sent.  XON tells "
         "the other device that it can \n resume sending data.\n"},
    };
    const std::string none = "No status bits are set.";
    std::string every;
    for (const auto& [bit, text] : texts) {
        EXPECT_EQ(serial::statusText(bit), text) << bit;
        // 0x0F0C and 0x10000 cover bits that have no text. Mixed with a known bit they must
        // neither add to the message nor suppress it.
        EXPECT_EQ(serial::statusText(bit | 0x0F0C | 0x10000), text) << "other bits: " << bit;
        every += text;
    }
    // 0xF0F3 is the sum of all ten bits in the table, so the expected text is the table's entries
    // joined from the lowest bit up.
    EXPECT_EQ(serial::statusText(0xF0F3), every);
    EXPECT_EQ(serial::statusText(0), none);
    // Bits are set here, but none with a text, and the answer is the same as for 0.
    EXPECT_EQ(serial::statusText(0x0F0C | 0x10000), none);
    EXPECT_EQ(serial::statusText(0x0011),
              "Input lost: Input queue filled and characters were lost.\nParity error.\n");
    // 0x2080 is 0x2000 + 0x0080; the Break text comes first because its bit is the lower one.
    EXPECT_EQ(serial::statusText(0x2080),
              "Break: A break signal was detected.\n"
              "Remote XON: An XON character was received.\nTransmisson can resume.\n");
}

// Every failure the port layer reports gets a report: three in words, the others by their
// number; a positive value (a count, not a failure) gets none.
TEST(SerialTexts, ErrorReportNamesEveryFailureOfThePortLayer) {
    const int named[] = {com::kErrInvalidPort, com::kErrPortNotOpen, com::kErrTimeout};
    // The walk runs from kErrTimeout up to -1. A failure code numbered below kErrTimeout would not
    // be visited, so adding one means moving this start.
    for (int code = com::kErrTimeout; code < 0; ++code) {
        const auto text = serial::errorText(code);
        // This has to be an ASSERT: the lines below dereference the optional, which must not
        // happen when it is empty.
        ASSERT_TRUE(text.has_value()) << code;
        const std::string byNumber = "RS232 error number " + std::to_string(code);
        if (std::find(std::begin(named), std::end(named), code) == std::end(named))
            EXPECT_EQ(*text, byNumber);
        else
            EXPECT_EQ(text->find("RS232 error number"), std::string::npos) << *text;
    }
    // The smallest int is written as a subtraction because the literal 2147483648 does not fit an
    // int. The value also has no positive counterpart, so code that negated it to print the digits
    // would overflow.
    EXPECT_EQ(serial::errorText(-2147483647 - 1), "RS232 error number -2147483648");
    EXPECT_EQ(serial::errorText(com::kErrInvalidPort),
              "Invalid port number (must be in the range 1 to 8).");
    EXPECT_EQ(serial::errorText(com::kErrPortNotOpen),
              "No port is open.\nCheck COM Port setting in Configure.");
    EXPECT_EQ(serial::errorText(1), std::nullopt);
    EXPECT_EQ(serial::errorText(2147483647), std::nullopt);
    EXPECT_EQ(serial::inputQueueText(17), "Input queue length = 17");
    EXPECT_EQ(serial::outputQueueText(0), "Output queue length = 0");
}

// The file is a port number, white space, then a name that ends at the next white space, so "data
// 01.txt" comes back as "data". Without a readable port the name is not taken either, as "x
// data.txt" shows. An empty file counts as not found, while a port without a name is found with
// haveName false.
TEST(SerialSettingsFile, ReadsPortAndFirstTokenOfTheName) {
    TempDir dir;
    const fs::path path = dir / "serial.txt";
    struct Case {
        std::string content;
        bool found, havePort;
        int port;
        bool haveName;
        std::string name;
    } cases[] = {
        {"3 data 01.txt\r\n", true, true, 3, true, "data"},
        {"3 data.txt\n", true, true, 3, true, "data.txt"},
        {"  12\tlog.txt", true, true, 12, true, "log.txt"},
        {"", false, false, 0, false, ""},
        {"7 \r\n", true, true, 7, false, ""},
        {"x data.txt\r\n", true, false, 0, false, ""},
        {"-4 a", true, true, -4, true, "a"},
        // Beyond int's range a port is held at its limit, never wrapped round to a real one.
        {"4294967297 a", true, true, INT_MAX, true, "a"},
        {"-99999999999999999999 a", true, true, INT_MIN, true, "a"},
    };
    for (const Case& c : cases) {
        writeFile(path, c.content);
        const auto r = serial::readSettingsFile(path);
        EXPECT_EQ(r.found, c.found) << c.content;
        EXPECT_EQ(r.havePort, c.havePort) << c.content;
        // The port is compared only when one was read; its value in the other cases is not fixed
        // by this test.
        if (c.havePort) {
            EXPECT_EQ(r.port, c.port) << c.content;
        }
        EXPECT_EQ(r.haveName, c.haveName) << c.content;
        EXPECT_EQ(r.name, c.name) << c.content;
        // A missing port or name is an ordinary result, not a problem: callers must look at
        // havePort and haveName, not just at the problem text.
        EXPECT_TRUE(r.problem.empty());
    }
    EXPECT_FALSE(serial::readSettingsFile(dir / "missing.txt").found);
    EXPECT_FALSE(serial::readSettingsFile(dir.path()).found);  // a folder
}

// A name of 1999 characters is still taken. One that is refused comes back empty with a problem
// text, never shortened, since a shortened name would mean a different file. The port on the same
// line stays usable.
TEST(SerialSettingsFile, RefusesANameLongerThanTheBuffer) {
    TempDir dir;
    const fs::path path = dir / "serial.txt";
    writeFile(path, "2 " + std::string(1999, 'n') + "\r\n");
    auto r = serial::readSettingsFile(path);
    EXPECT_TRUE(r.haveName);
    EXPECT_EQ(r.name.size(), 1999u);

    writeFile(path, "2 " + std::string(5000, 'n') + "\r\n");
    r = serial::readSettingsFile(path);
    EXPECT_TRUE(r.havePort);
    EXPECT_EQ(r.port, 2);
    EXPECT_FALSE(r.haveName);
    EXPECT_TRUE(r.name.empty());
    EXPECT_NE(r.problem.find("5000"), std::string::npos);

    // The literal is split because a \x escape takes in every hex digit that follows: written in
    // one piece, \x01b would swallow the "b".
    writeFile(path,
              "2 a\x01"
              "b\r\n");
    r = serial::readSettingsFile(path);
    EXPECT_FALSE(r.haveName);
    EXPECT_FALSE(r.problem.empty());
}

TEST(SerialSettingsFile, WritesOneCrLfLineReplacingTheFile) {
    TempDir dir;
    const fs::path path = dir / "serial.txt";
    // The old content is longer than the new line, so writing over it without dropping the rest
    // would leave a visible tail.
    writeFile(path, "9 an-old-and-much-longer-name.txt\r\n");
    ASSERT_TRUE(serial::writeSettingsFile(path, 3, "data.txt"));
    EXPECT_EQ(readFile(path), "3 data.txt\r\n");
    // Port 0 and an empty name are written too, and the space between them stays.
    ASSERT_TRUE(serial::writeSettingsFile(path, 0, ""));
    EXPECT_EQ(readFile(path), "0 \r\n");
    // A default-made directory_iterator is the end, so the distance is the number of entries in
    // the folder. This must come before "sub" is created below, or the count would be 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file left behind";
    // A folder where the file belongs: refused, the folder stays.
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "sub" / "serial.txt");
    EXPECT_FALSE(serial::writeSettingsFile(dir / "sub" / "serial.txt", 1, "x"));
    EXPECT_TRUE(fs::is_directory(dir / "sub" / "serial.txt"));
}

// Only what follows the last separator is used, so directories in the name, absolute or with "..",
// cannot lead out of the given folder. The backslash counts as a separator as well, although
// fs::path does not treat it as one on every platform.
TEST(SerialCapturePath, LastComponentInsideTheFolder) {
    const fs::path dir = "/opt/qorvent";
    EXPECT_EQ(serial::capturePath(dir, "data.txt").path, dir / "data.txt");
    EXPECT_EQ(serial::capturePath(dir, "../../etc/passwd").path, dir / "passwd");
    EXPECT_EQ(serial::capturePath(dir, "/tmp/x.txt").path, dir / "x.txt");
    EXPECT_EQ(serial::capturePath(dir, "logs\\day1.txt").path, dir / "day1.txt");
    EXPECT_EQ(serial::capturePath(dir, "data 01.txt").path, dir / "data 01.txt");
    // These names leave nothing usable behind the last separator: it is empty, "." or "..". The
    // result is then an empty path with a problem text, so callers must test the path before
    // opening it.
    for (const char* bad : {"", "..", ".", "logs/", "a/.."}) {
        const auto p = serial::capturePath(dir, bad);
        EXPECT_TRUE(p.path.empty()) << bad;
        EXPECT_FALSE(p.problem.empty()) << bad;
    }
}

// Blocks as a terminated read returns them, at most the read count at a time (the rest of a longer
// block comes with the next read); a read past the script times out.
struct ScriptedLine {
    explicit ScriptedLine(std::deque<std::string> script) : blocks(std::move(script)) {}
    std::deque<std::string> blocks;
    int error = 0;
    // The count asked for in each read, in order, so that a test can see what the capture really
    // requested.
    std::vector<int> counts;

    // The returned function holds a pointer to this object, so the ScriptedLine must stay alive
    // and in place while it is used. The third argument is ignored: the script itself says where
    // blocks end.
    serial::BlockReader reader() {
        return [this](char* buffer, int count, int) {
            counts.push_back(count);
            if (blocks.empty()) {
                // An exhausted script answers 0 bytes with an error set. An empty block also
                // answers 0 bytes but with error 0, so only lastError tells the two apart.
                error = -99;
                return 0;
            }
            std::string b = blocks.front();
            blocks.pop_front();
            error = 0;
            // A read that fills the count leaves the rest, and the terminator, for the next.
            if (b.size() >= static_cast<size_t>(count)) {
                // The rest is saved before the block is cut. A block of exactly count bytes leaves
                // an empty rest: with count 5, "\rEOF\r" takes one read of 5 bytes and a second of
                // 0, which stands for the terminator arriving alone.
                blocks.push_front(b.substr(static_cast<size_t>(count)));
                b.resize(static_cast<size_t>(count));
            }
            // copy adds no zero byte, so the capture has to go by the returned length.
            b.copy(buffer, b.size());
            return static_cast<int>(b.size());
        };
    }
    std::function<int()> lastError() {
        return [this] { return error; };
    }
};

struct Captured {
    serial::CaptureResult result;
    std::vector<std::string> console;
    std::string file;
    int waits = 0;
};

// Runs one capture against a scripted line and gathers what reached each sink. The defaults are LF
// as terminator and the largest read count; tests of split reads pass a smaller one.
Captured runCapture(std::deque<std::string> blocks, serial::CaptureKind kind, int terminator = 10,
                    int count = 1999) {
    // Declared before the capture file so that it is destroyed after it; the folder then outlives
    // the open file.
    TempDir dir;
    ScriptedLine line(std::move(blocks));
    serial::CaptureFile file;
    EXPECT_TRUE(file.open(dir / "cap.txt"));
    Captured c;
    serial::CaptureSinks sinks;
    // The view is copied into a string of its own, since the bytes behind it need not last beyond
    // the call.
    sinks.console = [&c](std::string_view s) { c.console.emplace_back(s); };
    sinks.file = &file;
    sinks.afterLine = [&c] { ++c.waits; };
    c.result = serial::capture({kind, count, terminator}, line.reader(), line.lastError(), sinks);
    // Closing comes before the read below, so that everything written is in the file by then.
    EXPECT_TRUE(file.close());
    c.file = readFile(dir / "cap.txt");
    return c;
}

// The first block is the echo of the command and the last is the end mark; both count as blocks
// but not as lines. A line loses its first and last byte for the file and gets CR LF, while the
// console keeps the trailing CR. The text box shows the last block uncut.
TEST(SerialCapture, FourBlockReplyGivesTwoLines) {
    const Captured c = runCapture({"\rup -c data.txt\r", "\rfirst\r", "\rsecond\r", "\rEOF\r"},
                                  serial::CaptureKind::afterSend);
    EXPECT_EQ(c.file, "first\r\nsecond\r\n");
    EXPECT_EQ(c.console, (std::vector<std::string>{"first\r", "second\r"}));
    EXPECT_TRUE(c.result.endOfFile);
    EXPECT_FALSE(c.result.noSuchFile);
    EXPECT_EQ(c.result.blocks, 4);
    EXPECT_EQ(c.result.lines, 2);
    EXPECT_EQ(serial::textBoxText(c.result), "\rEOF\r");
    EXPECT_EQ(c.waits, 0);
}

// A mark counts only when it is the whole content of a block, surrounding spaces aside: "\r EOF
// \r" ends the reply, while "EOF?" and "GEOFF 12" are lines. After a mark nothing more is read, so
// "never" does not reach the file. Blocks of 0, 1 or 2 bytes have nothing left after the cut and
// still give an empty line each. When the script runs dry, the lines already captured stay in the
// file and its error is passed on.
TEST(SerialCapture, BlockRules) {
    struct Case {
        const char* what;
        std::deque<std::string> blocks;
        std::string file;
        bool endOfFile, noSuchFile;
        int error;
    } cases[] = {
        {"question mark after two lines",
         {"echo", "\rone\r", "\rtwo\r", "\r?\r", "\rnever\r"},
         "one\r\ntwo\r\n",
         false,
         true,
         0},
        {"lines that hold the marks are lines of the file",
         {"echo", "\rGEOFF 12\r", "\rEOF?\r", "\r??? 3\r", "\r EOF \r"},
         "GEOFF 12\r\nEOF?\r\n??? 3\r\n",
         true,
         false,
         0},
        {"the mark of no such file as the instrument sends it",
         {"echo", "\r?\r"},
         "",
         false,
         true,
         0},
        {"the echo is not judged: a name holding EOF or ?",
         {"\rup -c XEOF?.txt\r", "\rone\r", "\rEOF\r"},
         "one\r\n",
         true,
         false,
         0},
        {"shorter block after a longer one",
         {"echo", "\rno end yet, a long line\r", "\rab\r", "\rEOF\r"},
         "no end yet, a long line\r\nab\r\n",
         true,
         false,
         0},
        {"blocks too short for the cut give empty lines",
         {"echo", "", "x", "xy", "\rEOF\r"},
         "\r\n\r\n\r\n",
         true,
         false,
         0},
        {"silent after the echo: time-out", {"echo", "\rone\r"}, "one\r\n", false, false, -99},
        {"silent instrument", {}, "", false, false, -99},
    };
    for (const Case& c : cases) {
        const Captured got = runCapture(c.blocks, serial::CaptureKind::afterSend);
        EXPECT_EQ(got.file, c.file) << c.what;
        EXPECT_EQ(got.result.endOfFile, c.endOfFile) << c.what;
        EXPECT_EQ(got.result.noSuchFile, c.noSuchFile) << c.what;
        EXPECT_EQ(got.result.error, c.error) << c.what;
    }
}

TEST(SerialCapture, ShorterBlockIsJudgedByItsOwnBytes) {
    // The earlier block held "EOF" past the later block's end: the later one is a line.
    const Captured c =
        runCapture({"echo", "\r12345EOF\r", "\rEOF\r"}, serial::CaptureKind::afterSend);
    EXPECT_TRUE(c.result.endOfFile);
    EXPECT_EQ(c.result.blocks, 3);
    EXPECT_EQ(c.file, "12345EOF\r\n");
    // "\rab\r" follows a longer block, so any bytes left over from that one would show up behind
    // "ab" in the file or on the console.
    const Captured d = runCapture({"echo", "\rlonger line\r", "\rab\r", "\rEOF\r"},
                                  serial::CaptureKind::afterSend);
    EXPECT_EQ(d.file, "longer line\r\nab\r\n");
    EXPECT_EQ(d.console.back(), "ab\r");
}

// A read that fills its count is not the end of a block. "\r12345\r" arrives as 5 + 2 bytes, yet
// it is one console call and one file line, and blocks counts whole blocks, not reads.
TEST(SerialCapture, ALineLongerThanAReadComesWhole) {
    // Read counts of 5: the echo and every line take several reads, each going on with the line.
    const Captured c = runCapture({"\rup -c data.txt\r", "\rfirst line\r", "\r12345\r", "\rEOF\r"},
                                  serial::CaptureKind::afterSend, 10, 5);
    EXPECT_EQ(c.file, "first line\r\n12345\r\n");
    EXPECT_EQ(c.console, (std::vector<std::string>{"first line\r", "12345\r"}));
    EXPECT_TRUE(c.result.endOfFile);
    EXPECT_EQ(c.result.blocks, 4);
    // Each block counts one byte more than the script holds, for its terminator: 16 + 1, 12 + 1, 7
    // + 1 and 5 + 1, together 44.
    EXPECT_EQ(c.result.bytes, 17 + 13 + 8 + 6);
}

// With terminator 0 there are no blocks to tell apart, so a single read is the entire capture. Its
// 14 bytes fit in the count of 40, and the "EOF" among them has no effect.
TEST(SerialCapture, WithoutTerminatorOneReadAndNoFileLine) {
    const Captured c = runCapture({"\rup -c x\r\r\nEOF"}, serial::CaptureKind::afterSend, 0, 40);
    EXPECT_EQ(c.result.blocks, 1);
    EXPECT_EQ(c.file, "");
    EXPECT_EQ(c.result.bytesRead, 14);
    EXPECT_FALSE(c.result.endOfFile);  // not judged
    EXPECT_TRUE(c.console.empty());
}

// In this mode only the leading byte is cut: "\rwhat?\r" becomes "what?\r", and CR LF is added,
// which gives the doubled CR. afterLine runs once for each of the two lines, not for the opening
// block or the end mark.
TEST(SerialCapture, FixedFileKeepsTheLastByteIgnoresQuestionMarksAndWaitsPerLine) {
    const Captured c =
        runCapture({"start", "\rwhat?\r", "\rnext\r", "\rEOF\r"}, serial::CaptureKind::fixedFile);
    EXPECT_EQ(c.file, "what?\r\r\nnext\r\r\n");
    EXPECT_EQ(c.waits, 2);
    EXPECT_TRUE(c.result.endOfFile);
}

// Counts below 1 are raised to 1 and 2000 is lowered to 1999. The limit holds for every read of a
// capture, not just the first; with a count of 1 the block "echo" alone takes several.
TEST(SerialCapture, ReadCountIsKeptWithinOneTo1999) {
    for (int asked : {0, -5, 1, 2000, 1999}) {
        ScriptedLine line({"echo", "\rEOF\r"});
        serial::capture({serial::CaptureKind::afterSend, asked, 10}, line.reader(),
                        line.lastError(), {});
        // Without this the loop below would pass without comparing anything if no read had been
        // made.
        ASSERT_FALSE(line.counts.empty());
        for (int count : line.counts) EXPECT_EQ(count, std::clamp(asked, 1, 1999)) << asked;
    }
}

// A stop by the operator outranks the reason handed in, which outranks the end of a reply that
// never came. The third argument marks lost input, and it makes even a reply that reached its end
// mark incomplete. An empty result means the file is whole.
TEST(SerialCapture, WhyAFileIsIncompleteComesInOrderOfWhatMatters) {
    // Never opened and without an error, so the file itself gives no reason in the cases below.
    serial::CaptureFile file;
    serial::CaptureResult whole;
    whole.endOfFile = true;
    serial::CaptureResult cut;  // neither EOF nor "?": the reply stopped
    serial::CaptureResult stopped = cut;
    stopped.stopped = true;
    EXPECT_EQ(serial::incompleteReason(whole, file, false, ""), "");
    EXPECT_EQ(serial::incompleteReason(whole, file, true, ""), "input was lost");
    EXPECT_EQ(serial::incompleteReason(cut, file, false, "no device answers"), "no device answers");
    EXPECT_EQ(serial::incompleteReason(stopped, file, true, "no device answers"),
              "the capture was stopped before the end of the reply");
}

// Opening keeps what the file already holds, and line adds the CR LF itself.
TEST(SerialCaptureFile, AppendsAndSaysWhyItCannotOpen) {
    TempDir dir;
    writeFile(dir / "a.txt", "old\r\n");
    serial::CaptureFile f;
    ASSERT_TRUE(f.open(dir / "a.txt"));
    f.line("new");
    ASSERT_TRUE(f.close());
    EXPECT_EQ(readFile(dir / "a.txt"), "old\r\nnew\r\n");

    fs::create_directory(dir / "folder");
    serial::CaptureFile g;
    EXPECT_FALSE(g.open(dir / "folder"));
    EXPECT_NE(g.error().find("folder"), std::string::npos);
    // Writing after a failed open must do no harm, so callers need not guard each line; the
    // failure shows again when close returns false.
    g.line("ignored");
    EXPECT_FALSE(g.close());
}

}  // namespace
