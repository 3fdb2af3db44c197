// Real panel files in both backends: after the same code, every control reads back the same.
#include "backend_compare.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "flash_tool.h"
#include "flash_widgets.h"
#include "test_panel.h"

namespace {

class backendCompare : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "backend_compare_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
};

// What flash's start-up and jobs do to its panel.
TEST_F(backendCompare, FlashPanel) {
    using namespace flash;
    const std::vector<backends::Step> steps = {
        [](ui::Runtime& rt, int p) { rt.SetCtrlAttribute(p, PANEL_RETRIEVE, ui::ATTR_VISIBLE, 0); },
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, PANEL_SOURCE, "Tavolex export: Q9"); },
        [](ui::Runtime& rt, int p) {
            rt.SetCtrlVal(p, PANEL_BUSY, 1);
            for (int m = 1; m <= 1000; ++m) rt.SetCtrlVal(p, PANEL_RECORDS, m);
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlAttribute(p, PANEL_EXTRACT, ui::ATTR_DIMMED, 1); },
    };
    auto differences = backends::Compare(panelDef(), registerWidgets, steps);
    EXPECT_TRUE(differences.empty()) << backends::Describe(differences);
}

// The layer's own test panel: every kind of control.
TEST_F(backendCompare, EveryKindOfControl) {
    using namespace testpanel;
    ui::PanelDef d = def();
    for (ui::ControlDef& c : d.controls)
        if (c.id == T_LOGGER)
            c.items = {{"with datalogger", 0}, {"no datalogger", 1}, {"Tavolex logger", 2}};
        else if (c.id == T_ID)
            c.initial = ui::Value(std::string("-"));  // what its Designer label shows
    const std::vector<backends::Step> steps = {
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, T_DECADE, 9600); },
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, T_DECADE, 12.3456); },
        [](ui::Runtime& rt, int p) {
            rt.SetCtrlAttribute(p, T_DECADE, ui::ATTR_MAX_VALUE, 500.0);
            rt.SetCtrlVal(p, T_DECADE, 812.5);
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlVal(p, T_LOGGER, 2); },
        [](ui::Runtime& rt, int p) {
            for (const char* name : {"Water", "Fluorescein", "Turbidity 1 NTU"})
                rt.InsertListItem(p, T_STANDARDS, -1, name, 0);
            rt.SetCtrlIndex(p, T_STANDARDS, 2);
        },
        [](ui::Runtime& rt, int p) {
            rt.SetCtrlAttribute(p, T_NAME, ui::ATTR_MAX_ENTRY_LENGTH, 4);
            rt.SetCtrlVal(p, T_NAME, "abc\xC3\xA9");
        },
        [](ui::Runtime& rt, int p) {
            rt.SetCtrlVal(p, T_MODE, 1);
            rt.SetCtrlVal(p, T_BUSY, 1);
            rt.SetCtrlVal(p, T_READ, "one\n");
            rt.SetCtrlVal(p, T_ID, "A123");
            rt.SetCtrlVal(p, T_RECORDS, 2.75);
        },
        [](ui::Runtime& rt, int p) { rt.SetCtrlAttribute(p, T_TIMER, ui::ATTR_INTERVAL, 0.0004); },
    };
    auto differences = backends::Compare(
        d, [&d](ui::QtRuntime& rt) { rt.RegisterWidgetFactory(d.file, d.number, build); }, steps);
    EXPECT_TRUE(differences.empty()) << backends::Describe(differences);
}

}  // namespace
