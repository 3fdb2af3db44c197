// What a chart shows along its axes, read from its scene as it is laid out, and whether those
// ticks stand on round values and round times.
#pragma once

#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QRegularExpression>
#include <QtCharts/QChart>
#include <algorithm>
#include <cmath>
#include <vector>

#include "plot/core/calendar.h"

namespace plotlabels {

// Every text the chart shows: titles, tick labels, legend entries.
inline std::vector<QString> shownTexts(QChart& chart) {
    std::vector<QString> texts;
    for (QGraphicsItem* item : chart.scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item);
            text != nullptr && text->isVisible() && !text->toPlainText().isEmpty())
            texts.push_back(text->toPlainText());
    return texts;
}

inline bool shows(QChart& chart, const QString& wanted) {
    const auto texts = shownTexts(chart);
    return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

// The labels that are numbers, in increasing order.
inline std::vector<double> valueLabels(QChart& chart) {
    std::vector<double> values;
    for (const QString& text : shownTexts(chart)) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (ok) values.push_back(v);
    }
    std::sort(values.begin(), values.end());
    return values;
}

// The labels that are times ("2017-12-14", "2017-12-14 09:00", "09:00:10") in seconds since
// 2000, in increasing order; a time of day alone counts from its midnight.
inline std::vector<int64_t> timeLabels(QChart& chart) {
    static const QRegularExpression time(
        QStringLiteral("^(?:(\\d{4})-(\\d\\d)-(\\d\\d))? ?(?:(\\d\\d):(\\d\\d)(?::(\\d\\d))?)?$"));
    std::vector<int64_t> times;
    for (const QString& text : shownTexts(chart)) {
        const auto m = time.match(text);
        if (!m.hasMatch() || text.size() < 8) continue;
        int64_t t = 0;
        if (!m.captured(1).isEmpty())
            t += plot::dayNumber(
                     {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()}) *
                 86400;
        t += m.captured(4).toLongLong() * 3600 + m.captured(5).toLongLong() * 60 +
             m.captured(6).toLongLong();
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times;
}

inline bool isRoundStep(double step) {
    const double power = std::pow(10.0, std::floor(std::log10(step)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (std::abs(step - m * power) < power * 1e-9) return true;
    return false;
}

// At least two value labels, evenly spaced by 1, 2 or 5 times a power of ten, each a multiple
// of that step.
inline void expectRoundValues(QChart& chart) {
    const auto v = valueLabels(chart);
    ASSERT_GE(v.size(), 2u);
    const double step = v[1] - v[0];
    EXPECT_TRUE(isRoundStep(step)) << step;
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_NEAR(v[i] / step, std::round(v[i] / step), 1e-6) << v[i] << " by " << step;
        if (i > 0) {
            EXPECT_NEAR(v[i] - v[i - 1], step, step * 1e-6) << v[i];
        }
    }
}

// At least two time labels within a day of each other, evenly spaced by a round step of the
// clock (seconds, minutes or hours that divide a day) and standing on multiples of it.
inline void expectRoundTimes(QChart& chart) {
    const auto t = timeLabels(chart);
    ASSERT_GE(t.size(), 2u);
    const int64_t step = t[1] - t[0];
    ASSERT_GT(step, 0);
    EXPECT_EQ(86400 % step, 0) << step << " s is no round step of the clock";
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i] % 86400 % step, 0) << "tick " << i << " off its step of " << step << " s";
        if (i > 0) {
            EXPECT_EQ(t[i] - t[i - 1], step) << "tick " << i;
        }
    }
}

// Every text the chart shows lies whole within it: none is cut off at its edges.
inline void expectTextsWhole(QChart& chart) {
    const QRectF whole = chart.mapRectToScene(chart.rect());
    for (QGraphicsItem* item : chart.scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item);
            text != nullptr && text->isVisible() && !text->toPlainText().isEmpty()) {
            const QRectF shown = text->sceneBoundingRect();
            EXPECT_TRUE(whole.contains(shown))
                << text->toPlainText().toStdString() << " reaches from x " << shown.left() << " to "
                << shown.right() << ", the chart from " << whole.left() << " to " << whole.right();
        }
}

}  // namespace plotlabels
