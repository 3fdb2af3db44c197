// One call that checks a tool's real panel behaves the same in both panel backends, so that a
// headless test cannot pass where the window fails:
//
//     auto differences = backends::Compare(tool::panelDef(), tool::registerWidgets, steps);
//     EXPECT_TRUE(differences.empty()) << backends::Describe(differences);
//
// It loads the panel definition in a HeadlessRuntime and in a QtRuntime (whose widget factory
// the tool's registerWidgets sets, from its Designer file), runs the same steps on both, and
// compares every control after the load and after each step: value, visibility, dimming, entry
// limit, range, and a list's or ring's items and selection. A step is any code on ui::Runtime:
// what the tool's callbacks do (SetCtrlVal, SetCtrlAttribute, InsertListItem...), or one of a
// person's gestures below (Type, Pick). The panel's callbacks are left out: the steps stand
// for them. Needs a QApplication (the offscreen platform in tests) and QtTest.
#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QWidget>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/ui/headless_runtime.h"
#include "common/ui/qt_runtime.h"

namespace backends {

using Step = std::function<void(ui::Runtime& rt, int panel)>;

// A person types `text` over what a String control holds, then presses Enter: keystrokes in
// the window, HeadlessRuntime::Enter without.
inline Step Type(int control, std::string text) {
    return [control, text](ui::Runtime& rt, int panel) {
        if (auto* h = dynamic_cast<ui::HeadlessRuntime*>(&rt)) {
            h->Enter(panel, control, ui::Value(text));
            return;
        }
        auto* edit = qobject_cast<QLineEdit*>(
            dynamic_cast<ui::QtRuntime&>(rt).ControlObject(panel, control));
        if (!edit) return;
        edit->selectAll();
        // One key event per character, non-ASCII ones included (QTest::keyClicks takes ASCII).
        const QString typed = QString::fromStdString(text);
        for (qsizetype i = 0; i < typed.size(); ++i) {
            const qsizetype n = typed[i].isHighSurrogate() && i + 1 < typed.size() ? 2 : 1;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed.mid(i, n));
            QCoreApplication::sendEvent(edit, &press);
            i += n - 1;
        }
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

// A person picks item `index` of a Ring or ListBox.
inline Step Pick(int control, int index) {
    return [control, index](ui::Runtime& rt, int panel) {
        if (auto* h = dynamic_cast<ui::HeadlessRuntime*>(&rt)) {
            h->Choose(panel, control, index);
            return;
        }
        QObject* o = dynamic_cast<ui::QtRuntime&>(rt).ControlObject(panel, control);
        if (auto* ring = qobject_cast<QComboBox*>(o); ring && ring->isEnabled()) {
            ring->setCurrentIndex(index);
            emit ring->activated(index);
        } else if (auto* list = qobject_cast<QListWidget*>(o); list && list->isEnabled()) {
            list->setCurrentRow(index);
        }
    };
}

// Everything the tools can read back of one control, as text.
inline std::vector<std::pair<std::string, std::string>> Observe(ui::Runtime& rt, int panel,
                                                                const ui::ControlDef& c) {
    std::vector<std::pair<std::string, std::string>> seen;
    auto note = [&](const char* what, int r, const std::string& v) {
        seen.emplace_back(what, r == ui::ERR_NONE ? v : "<error " + std::to_string(r) + ">");
    };
    ui::Value v;
    int r = rt.GetValue(panel, c.id, v);
    note("value", r, r == ui::ERR_NONE ? ui::asText(v) : "");
    for (auto [attr, name] :
         {std::pair{ui::ATTR_VISIBLE, "visible"}, std::pair{ui::ATTR_DIMMED, "dimmed"},
          std::pair{ui::ATTR_MAX_ENTRY_LENGTH, "max entry length"},
          std::pair{ui::ATTR_MIN_VALUE, "min"}, std::pair{ui::ATTR_MAX_VALUE, "max"},
          std::pair{ui::ATTR_INTERVAL, "interval"}, std::pair{ui::ATTR_ENABLED, "enabled"}}) {
        r = rt.GetCtrlAttribute(panel, c.id, attr, v);
        note(name, r, r == ui::ERR_NONE ? ui::asText(v) : "");
    }
    int n = 0;
    if (rt.GetNumListItems(panel, c.id, n) == ui::ERR_NONE) {
        std::string items;
        for (int i = 0; i < n; ++i) {
            std::string label;
            int value = 0;
            rt.GetLabelFromIndex(panel, c.id, i, label);
            rt.GetValueFromIndex(panel, c.id, i, value);
            items += "[" + label + "=" + std::to_string(value) + "]";
        }
        int index = -1;
        rt.GetCtrlIndex(panel, c.id, index);
        note("items", ui::ERR_NONE, items);
        note("index", ui::ERR_NONE, std::to_string(index));
    }
    return seen;
}

// Lines "after step 2: control 7 (sourceLabel) value: headless "x", qt "y"".
inline std::vector<std::string> Compare(ui::PanelDef def,
                                        const std::function<void(ui::QtRuntime&)>& registerWidgets,
                                        const std::vector<Step>& steps = {}) {
    std::vector<std::string> differences;
    for (ui::ControlDef& c : def.controls) c.callback = nullptr;
    ui::HeadlessRuntime headless;
    int zero = 0;
    ui::QtRuntime qt(zero, nullptr);
    if (!qt.Started()) return {"the Qt runtime did not start"};
    headless.RegisterPanel(def);
    qt.RegisterPanel(def);
    registerWidgets(qt);
    const int hp = headless.LoadPanel(0, def.file, def.number);
    const int qp = qt.LoadPanel(0, def.file, def.number);
    if (hp < 0 || qp < 0)
        return {"load: headless " + std::to_string(hp) + ", qt " + std::to_string(qp)};
    auto compareAll = [&](const std::string& when) {
        for (const ui::ControlDef& c : def.controls) {
            auto h = Observe(headless, hp, c);
            auto q = Observe(qt, qp, c);
            for (size_t i = 0; i < h.size() && i < q.size(); ++i)
                if (h[i].second != q[i].second)
                    differences.push_back(when + ": control " + std::to_string(c.id) + " (" +
                                          c.name + ") " + h[i].first + ": headless \"" +
                                          h[i].second + "\", qt \"" + q[i].second + "\"");
        }
    };
    headless.DisplayPanel(hp);
    qt.DisplayPanel(qp);
    compareAll("after load");
    for (size_t s = 0; s < steps.size(); ++s) {
        steps[s](headless, hp);
        steps[s](qt, qp);
        compareAll("after step " + std::to_string(s + 1));
    }
    qt.DiscardPanel(qp);
    return differences;
}

inline std::string Describe(const std::vector<std::string>& differences) {
    std::ostringstream out;
    for (const std::string& d : differences) out << d << "\n";
    return out.str();
}

}  // namespace backends
