// The exchange against the simulated instrument: the measurement request, as live recording
// uses it (one line of an accepted length, a line of another length named by its length, a
// silent instrument, a pulled cable), and the stop check it leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/com/com.h"
#include "serial/core/serial_exchange.h"
#include "simulator/instrument.h"
#include "simulator/pty_simulator.h"
#include "tests/support/poll.h"
#include "tests/support/qt_environment.h"

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr int kPort = 5;
using Kind = serial::MeasurementLine::Kind;

struct Case {
    const char* what;
    int extra;    // characters the instrument adds to its line
    bool silent;  // the instrument takes nothing in
    bool hungUp;  // the cable is pulled before the request
    Kind kind;
};

TEST(SerialExchange, MeasureTakesOneLineOfTheLengthsTheLoggerTypeAccepts) {
    const int length = sim::framingOf(0).lineLength;
    const Case cases[] = {
        {"a line of the logger type", 0, false, false, Kind::line},
        {"a line three characters too long", 3, false, false, Kind::otherLength},
        {"a silent instrument", 0, true, false, Kind::silent},
        {"a pulled cable", 0, false, true, Kind::failed},
    };
    for (const Case& c : cases) {
        sim::Settings s;
        s.baud = 0;
        s.extraChars = c.extra;
        if (c.silent) s.scriptedReplies["O"] = "";
        sim::PtySimulator instrument(s);
        std::string error;
        ASSERT_TRUE(instrument.start(&error)) << error;
        ASSERT_EQ(com::OpenCom(kPort, instrument.devicePath()), 0);
        ASSERT_EQ(com::SetComTime(kPort, 0.5), 0);
        if (c.hungUp) instrument.hangUp();
        serial::Exchange exchange(kPort, instrument.devicePath(), 0.5);
        const serial::MeasurementLine line =
            exchange.measure({'O', [&](size_t n) { return static_cast<int>(n) == length; }});
        EXPECT_EQ(line.kind, c.kind) << c.what;
        if (c.kind == Kind::line || c.kind == Kind::otherLength) {
            EXPECT_EQ(line.length, static_cast<size_t>(length + c.extra)) << c.what;
            EXPECT_EQ(line.text.size(), line.length) << c.what;
            EXPECT_EQ(instrument.commands(), std::vector<std::string>{"O"}) << c.what;
        }
        if (c.kind == Kind::failed) {
            EXPECT_LT(line.error, 0) << c.what;
        }
        com::CloseCom(kPort);
        instrument.stop();
    }
}

// A recording sets Ctrl-C's stop check for all its waits; an exchange that sets its own for a
// while puts that one back, so the serial layer's waits after it still end on a Ctrl-C.
TEST(SerialExchange, PutsBackTheStopCheckSetBeforeIt) {
    sim::Settings s;
    s.baud = 9600;
    sim::PtySimulator instrument(s);
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    ASSERT_EQ(com::OpenCom(kPort, instrument.devicePath()), 0);
    ASSERT_EQ(com::SetComTime(kPort, 0.5), 0);
    com::SetStopCheck([] { return true; });
    serial::Exchange exchange(kPort, instrument.devicePath(), 0.5);
    EXPECT_EQ(exchange.waitForQuiet(), 0);    // its own sink asks for no stop
    instrument.send(std::string(6000, 'x'));  // some 6 s at 9600 baud
    EXPECT_TRUE(pollUntil([] { return com::GetInQLen(kPort) > 0; }));
    EXPECT_EQ(com::DrainInQ(kPort, 0.2, 1.0), com::kErrStopped);
    com::SetStopCheck({});
    com::CloseCom(kPort);
    instrument.stop();
}

}  // namespace
