// Real panel files in both backends: after the same code, every control reads back the same.
#include "tests/support/backend_compare.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "calibrator/app/calibrator_tool.h"
#include "calibrator/app/calibrator_widgets.h"
#include "fieldsetup/app/fieldsetup_tool.h"
#include "fieldsetup/app/fieldsetup_widgets.h"
#include "flash/app/flash_tool.h"
#include "flash/app/flash_widgets.h"
#include "serial/app/serial_tool.h"
#include "serial/app/serial_widgets.h"
#include "tests/ui/test_panel.h"

namespace {

// Runs the same list of steps on a panel in both user interface backends and expects no difference
// between them. Each test pairs a tool's panel definition and widget registration with steps,
// which are functions taking a runtime and a panel handle, or simulated picks and typing.
// backends::Compare carries them out and its differences become the failure text. Steps build on
// one another: limits, list entries and dimming set early decide what later ones do, so their
// order matters. The tests share one QApplication, which has to exist before a widget is made.
class backendCompare : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // QApplication keeps a reference to argc and uses argv for its whole life, so these must
        // outlive the function and are static.
        static int argc = 1;
        static char name[] = "test_ui_backend_compare";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process, so an existing one is reused. It is not
        // deleted here and stays until the process ends.
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
};

// What flash's start-up and jobs do to its panel.
TEST_F(backendCompare, FlashPanel) {
    using namespace flash;
    // The using directive stays inside the test because flash, serial and fieldsetup each have
    // their own PANEL_ constants, and several tools have a panelDef; at file level the names would
    // clash.
    const std::vector<backends::Step> steps = {
        [](ui::Runtime& rt, int p) { rt.SetCtrlAttribute(p, PANEL_RETRIEVE, ui::ATTR_VISIBLE, 0); },
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, PANEL_SOURCE, "Tavolex export: Q9"); },
        [](ui::Runtime& rt, int p) {
            // A thousand updates in a row, as during a retrieval. The value left to read back is
            // 1000.
            rt.SetCtrlVal(p, PANEL_BUSY, 1);
            for (int m = 1; m <= 1000; ++m) rt.SetCtrlVal(p, PANEL_RECORDS, m);
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlAttribute(p, PANEL_EXTRACT, ui::ATTR_DIMMED, 1); },
    };
    auto differences = backends::Compare(panelDef(), registerWidgets, steps);
    EXPECT_TRUE(differences.empty()) << backends::Describe(differences);
}

// What the calibrator's start-up, a selection, a measurement and a store do to its panel.
TEST_F(backendCompare, CalibratorPanel) {
    using namespace calibrator;
    const std::vector<backends::Step> steps = {
        [](ui::Runtime& rt, int p) {
            rt.SetPanelAttribute(p, ui::ATTR_TITLE,
                                 "QORVENT Field fluorometer Calibration utility Vers. 1.4");
            // Hides the controls that do not apply until a standard is chosen; the next step shows
            // four of them again.
            for (int c : {CAL_START, CAL_STORE, CAL_RESET, CAL_ACTIVITY, CAL_MEAN_L1, CAL_MEAN_L2,
                          CAL_MEAN_L3, CAL_MEAN_L4, CAL_MEAN_FRAME, CAL_DECADE_1PPB,
                          CAL_DECADE_10PPB, CAL_DECADE_100PPB, CAL_DECADE_1PPM, CAL_DECADE_10PPM})
                rt.SetCtrlAttribute(p, c, ui::ATTR_VISIBLE, 0);
            rt.SetCtrlVal(p, CAL_LAMP1_LABEL, "Uranine");
            rt.SetCtrlVal(p, CAL_LAMP4_LABEL, "Turbidity");
            // The seven names go in with the same last argument, 0, where the port lists pass the
            // port number. Entries can therefore be told apart by index but not by value.
            for (const char* name : {"Water", "Uranine", "Eosine", "Rhodamine", "Turbidity 1 NTU",
                                     "Turbidity 10 NTU", "Turbidity 100 NTU"})
                rt.InsertListItem(p, CAL_STANDARDS, -1, name, 0);
            // Text made of line ends alone, where a backend might trim or add an empty line.
            rt.SetCtrlVal(p, CAL_SIGNALS, "\n\n\n\n\n\n");
            rt.SetCtrlVal(p, CAL_NAME1, "Uranine");
        },
        [](ui::Runtime& rt, int p) {
            // Selected by index, since the standards share one value. The values that follow have
            // more than two decimals, so shortening them to the box's decimals has to agree as
            // well.
            rt.SetCtrlIndex(p, CAL_STANDARDS, 2);
            rt.SetCtrlVal(p, CAL_STORED_L2, 1234.5678);
            rt.SetCtrlVal(p, CAL_DECADE_10PPB, 81.234);
            for (int c : {CAL_START, CAL_ACTIVITY, CAL_DECADE_1PPB, CAL_DECADE_100PPB})
                rt.SetCtrlAttribute(p, c, ui::ATTR_VISIBLE, 1);
        },
        [](ui::Runtime& rt, int p) {
            // Replaces the earlier blank lines with four numbers, each set right-aligned in ten
            // characters.
            rt.SetCtrlVal(p, CAL_SIGNALS, "    150.00\n     90.00\n     45.00\n    300.00\n");
            rt.SetCtrlVal(p, CAL_MEAN_L1, 149.987);
            rt.SetCtrlVal(p, CAL_ACTIVITY, 1);
            // The timer is switched on here and off in the next step, so it does not run on
            // through the rest of the test.
            rt.SetCtrlAttribute(p, CAL_TIMER, ui::ATTR_ENABLED, 1);
            // Replaces entry 1 while another entry is selected, so a backend that loses or moves
            // the selection on a replacement would differ.
            rt.ReplaceListItem(p, CAL_STANDARDS, 1, "Fluorescein", 0);
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlAttribute(p, CAL_TIMER, ui::ATTR_ENABLED, 0); },
        backends::Pick(CAL_STANDARDS, 4),
        backends::Type(CAL_NAME2, "Sulforhodamine-G-extra"),
        // The edges of the boxes' range and decimals.
        [](ui::Runtime& rt, int p) {
            // Ten million is the largest value given to a box here. The values ending in a half of
            // the second decimal have no exact binary form, so their rounding hangs on tiny
            // differences in the method used.
            rt.SetCtrlVal(p, CAL_MEAN_L1, 1e7);
            rt.SetCtrlVal(p, CAL_MEAN_L2, -999999.995);
            rt.SetCtrlVal(p, CAL_STORED_L3, 0.005);
            rt.SetCtrlVal(p, CAL_DECADE_1PPM, 12345.675);
            // An int, where the other decade boxes get a double, so the conversion of the argument
            // is compared too.
            rt.SetCtrlVal(p, CAL_DECADE_10PPM, 7);
        },
    };
    auto differences = backends::Compare(panelDef(), registerWidgets, steps);
    EXPECT_TRUE(differences.empty()) << backends::Describe(differences);
}

// The terminal's main panel after start-up, an apply and a capture.
TEST_F(backendCompare, SerialMainPanel) {
    using namespace serial;
    const std::vector<backends::Step> steps = {
        [](ui::Runtime& rt, int p) {
            // Both limits must be set before the later steps: the name typed further down and the
            // count of 5000 are chosen to go beyond them.
            rt.SetCtrlAttribute(p, PANEL_FILE_NAME, ui::ATTR_MAX_ENTRY_LENGTH, 1998);
            rt.SetCtrlAttribute(p, PANEL_READ_COUNT, ui::ATTR_MAX_VALUE, 1999);
            rt.SetCtrlVal(p, PANEL_FILE_NAME, "data.txt");
        },
        [](ui::Runtime& rt, int p) {
            for (int c : kWorkingControls) rt.SetCtrlAttribute(p, c, ui::ATTR_DIMMED, 1);
            // This group stays dimmed when the next step frees the working controls, which is why
            // the first typing into the file name has no effect.
            for (int c : kStringGroup) rt.SetCtrlAttribute(p, c, ui::ATTR_DIMMED, 1);
        },
        [](ui::Runtime& rt, int p) {
            for (int c : kWorkingControls) rt.SetCtrlAttribute(p, c, ui::ATTR_DIMMED, 0);
            // Comes after the loop, so that the loop cannot undo it if the control belongs to that
            // group.
            rt.SetCtrlAttribute(p, PANEL_SEND_BYTE, ui::ATTR_DIMMED, 1);
            rt.SetCtrlVal(p, PANEL_BYTES_SENT, 15);
            // A lone CR and a CR LF pair in one text, where the backends could treat line ends
            // differently.
            rt.SetCtrlVal(p, PANEL_READ_TEXT, "\rEOF\r\n");
            // Above the maximum of 1999 set in the first step, so both have to deal with an
            // excessive value alike.
            rt.SetCtrlVal(p, PANEL_READ_COUNT, 5000);
        },
        [](ui::Runtime& rt, int p) { rt.ResetTextBox(p, PANEL_READ_TEXT, ""); },
        // Dimmed, the name takes no keys; then a name one byte too long in its last character.
        backends::Type(PANEL_FILE_NAME, "ignored"),
        [](ui::Runtime& rt, int p) {
            // Must come before the next typing, which would otherwise be ignored like the first
            // one.
            for (int c : kStringGroup) rt.SetCtrlAttribute(p, c, ui::ATTR_DIMMED, 0);
        },
        backends::Type(PANEL_FILE_NAME, std::string(1997, 'a') + "\xC3\xA9"),
        [](ui::Runtime& rt, int p) {
            // The typed text is 1997 letters and one two-byte character, 1999 bytes against a
            // limit of 1998. The last character is dropped whole; half of it would leave 1998
            // bytes and broken UTF-8. An expectation inside a step checks the value itself, not
            // just that the backends agree.
            std::string name;
            rt.GetCtrlVal(p, PANEL_FILE_NAME, name);
            EXPECT_EQ(name, std::string(1997, 'a'));
        },
        [](ui::Runtime& rt, int p) {
            rt.SetCtrlVal(p, PANEL_READ_COUNT, 0);
            // One more than a byte can hold.
            rt.SetCtrlVal(p, PANEL_SEND_BYTE, 256);
        },
        [](ui::Runtime& rt, int p) {
            // Fractions given to controls that otherwise get whole numbers: half a step above the
            // count's maximum and half a step below zero.
            rt.SetCtrlVal(p, PANEL_READ_COUNT, 1999.5);
            rt.SetCtrlVal(p, PANEL_SEND_BYTE, -0.5);
        },
        backends::Pick(PANEL_SEND_TERM, 0),
        backends::Pick(PANEL_READ_TERM, 2),
    };
    // The serial tool has two panels, so this test and the next pass different definitions with
    // the same registration function.
    auto differences = backends::Compare(mainPanelDef(), registerWidgets, steps);
    EXPECT_TRUE(differences.empty()) << backends::Describe(differences);
}

// The configuration panel after discovery and the settings of an earlier apply.
TEST_F(backendCompare, SerialConfigurationPanel) {
    using namespace serial;
    const std::vector<backends::Step> steps = {
        [](ui::Runtime& rt, int p) {
            // The text is what the list shows and the number is the value behind it. The port list
            // gets its entries here, before the pick further down needs them.
            rt.InsertListItem(p, CONFIG_PORT_LIST, -1, "COM3", 3);
            rt.InsertListItem(p, CONFIG_PORT_LIST, -1, "COM7", 7);
            // Sets the port by value, while the next step sets the same control by index, so both
            // ways of selecting are compared.
            rt.SetCtrlVal(p, CONFIG_COMPORT, 7);
        },
        [](ui::Runtime& rt, int p) {
            rt.SetCtrlVal(p, CONFIG_BAUDRATE, 115200);
            // More than 16 bits can hold (65535), so a backend that stored the size in a short
            // type would differ.
            rt.SetCtrlVal(p, CONFIG_INPUTQ, 70000);
            rt.SetCtrlVal(p, CONFIG_OUTPUTQ, 1024);
            rt.SetCtrlVal(p, CONFIG_XMODE, 1);
            rt.SetCtrlVal(p, CONFIG_TIMEOUT, 2.5);
            rt.SetCtrlIndex(p, CONFIG_COMPORT, 2);
        },
        [](ui::Runtime& rt, int p) {
            // Small and large sizes and a long time with a fraction now replace the earlier
            // settings, so the values read back cannot be left over from the step before.
            rt.SetCtrlVal(p, CONFIG_INPUTQ, 27);
            rt.SetCtrlVal(p, CONFIG_OUTPUTQ, 65516);
            rt.SetCtrlVal(p, CONFIG_TIMEOUT, 3600.05);
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, CONFIG_TIMEOUT, 0.25); },
        backends::Pick(CONFIG_BAUDRATE, 11),
        backends::Pick(CONFIG_PARITY, 4),
        backends::Pick(CONFIG_PORT_LIST, 1),
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, CONFIG_BAUDRATE, 9601); },
    };
    // The last step sets a baud rate of 9601, one off the common 9600, after a rate was picked
    // from the list, so a value close to a usual one must also be handled alike.
    auto differences = backends::Compare(configPanelDef(), registerWidgets, steps);
    EXPECT_TRUE(differences.empty()) << backends::Describe(differences);
}

// What fieldsetup's start-up, the port probe and a select do to its panel.
TEST_F(backendCompare, FieldsetupPanel) {
    using namespace fieldsetup;
    const std::vector<backends::Step> steps = {
        [](ui::Runtime& rt, int p) {
            rt.SetCtrlVal(p, PANEL_IDENTIFIER, "A123");
            rt.SetCtrlVal(p, PANEL_PORT_IN_USE, 1);
            rt.SetCtrlVal(p, PANEL_LOGGER_TYPE, 2);
        },
        [](ui::Runtime& rt, int p) {
            // Values 3 and 12 differ from the positions of the entries, so a mix-up of value and
            // index would show.
            rt.InsertListItem(p, PANEL_PORT_LIST, -1, "COM3", 3);
            rt.InsertListItem(p, PANEL_PORT_LIST, -1, "COM12", 12);
            rt.SetCtrlIndex(p, PANEL_PORT_LIST, 1);
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, PANEL_PORT_IN_USE, 12); },
        backends::Pick(PANEL_LOGGER_TYPE, 1),
        backends::Pick(PANEL_PORT_LIST, 0),
        // A type outside the ring's three leaves its selection; the tool then clears it.
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, PANEL_LOGGER_TYPE, 3); },
        [](ui::Runtime& rt, int p) {
            // Index -1 stands for no selection. It has to follow the step that sets type 3, which
            // leaves the old selection in place.
            rt.SetCtrlIndex(p, PANEL_LOGGER_TYPE, -1);
            rt.SetCtrlVal(p, PANEL_LOGGER_NOTE, "The calibration file gives logger type 3");
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, PANEL_PORT_IN_USE, 2147483647); },
    };
    // The last step puts the largest 32-bit int into the port field, which shows up a backend that
    // narrows the number or has too little room for its digits.
    auto differences = backends::Compare(panelDef(), registerWidgets, steps);
    EXPECT_TRUE(differences.empty()) << backends::Describe(differences);
}

// The layer's own test panel: every kind of control.
TEST_F(backendCompare, EveryKindOfControl) {
    using namespace testpanel;
    // Kept in a variable because the registration function below holds a reference to it; it must
    // live until Compare returns.
    const ui::PanelDef d = def();
    const std::vector<backends::Step> steps = {
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, T_DECADE, 9600); },
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, T_DECADE, 12.3456); },
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, T_DECADE, 0.125); },
        [](ui::Runtime& rt, int p) {
            rt.SetCtrlVal(p, T_BAUD, 9600);
            rt.SetCtrlVal(p, T_PORT, 3);
        },
        [](ui::Runtime& rt, int p) {
            // The new minimum has a fraction and is set before the value, so -2.5 arrives well
            // below the range.
            rt.SetCtrlAttribute(p, T_BAUD, ui::ATTR_MIN_VALUE, 110.5);
            rt.SetCtrlVal(p, T_BAUD, -2.5);
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlAttribute(p, T_FRAME, ui::ATTR_DIMMED, 1); },
        backends::Pick(T_PORT, 2),
        backends::Pick(T_LOGGER, 1),
        [](ui::Runtime& rt, int p) {
            // The order is the same for the maximum: 500 first, then 812.5 above it.
            rt.SetCtrlAttribute(p, T_DECADE, ui::ATTR_MAX_VALUE, 500.0);
            rt.SetCtrlVal(p, T_DECADE, 812.5);
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, T_LOGGER, 2); },
        [](ui::Runtime& rt, int p) {
            for (const char* name : {"Water", "Fluorescein", "Turbidity 1 NTU"})
                rt.InsertListItem(p, T_STANDARDS, -1, name, 0);
            // Index 2 is the last of the three entries, counted from 0, so they have to be
            // inserted first.
            rt.SetCtrlIndex(p, T_STANDARDS, 2);
        },
        [](ui::Runtime& rt, int p) {
            // The text set is five bytes, three letters and a two-byte character, against a limit
            // of four. The next step types five bytes as well, so setting by program and typing
            // are both tried at the limit.
            rt.SetCtrlAttribute(p, T_NAME, ui::ATTR_MAX_ENTRY_LENGTH, 4);
            rt.SetCtrlVal(p, T_NAME, "abc\xC3\xA9");
        },
        backends::Type(T_NAME, "xy\xC3\xA9z"),
        [](ui::Runtime& rt, int p) {
            // The letters "xy" and the two-byte character make exactly four bytes, so the
            // character stays and the "z" is refused.
            std::string name;
            rt.GetCtrlVal(p, T_NAME, name);
            EXPECT_EQ(name, "xy\xC3\xA9") << "typed up to the 4-byte limit";
            // The value 3 was set early on and the later pick of entry 2 replaced it, so reading
            // 4800 shows that a pick yields the entry's value and not its index.
            int port = 0;
            rt.GetCtrlVal(p, T_PORT, port);
            EXPECT_EQ(port, 4800) << "the picked item's value";
        },
        [](ui::Runtime& rt, int p) {
            rt.SetCtrlVal(p, T_MODE, 1);
            rt.SetCtrlVal(p, T_BUSY, 1);
            rt.SetCtrlVal(p, T_READ, "one\n");
            rt.SetCtrlVal(p, T_ID, "A123");
            rt.SetCtrlVal(p, T_RECORDS, 2.75);
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlAttribute(p, T_TIMER, ui::ATTR_INTERVAL, 0.0004); },
        // Values beyond an attribute's range are held to it alike.
        [](ui::Runtime& rt, int p) { rt.SetCtrlAttribute(p, T_TIMER, ui::ATTR_INTERVAL, -1.0); },
        [](ui::Runtime& rt, int p) {
            // A negative length and a dimming value other than 0 or 1.
            rt.SetCtrlAttribute(p, T_NAME, ui::ATTR_MAX_ENTRY_LENGTH, -7);
            rt.SetCtrlAttribute(p, T_FRAME, ui::ATTR_DIMMED, 5);
        },
    };
    // This panel has no registration function of its own, so its widget builder is registered for
    // the definition's file and number directly on the Qt runtime.
    auto differences = backends::Compare(
        d, [&d](ui::QtRuntime& rt) { rt.RegisterWidgetFactory(d.file, d.number, build); }, steps);
    EXPECT_TRUE(differences.empty()) << backends::Describe(differences);
}

}  // namespace
