// The report of `qorvent breakthrough`: a table for people, every figure with its unit, and a
// JSON document for scripts, in SI units. Numbers are written with a full stop in any locale.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "cli/breakthrough_run.h"
#include "common/calfile.h"
#include "common/path_text.h"

namespace cli {

namespace report {

namespace bt = breakthrough;

// Turns a finished breakthrough run into text, either a table with notes for people or one JSON
// document for scripts. For the table, `printTable` collects the tracers that gave an answer,
// prints the heading, builds rows of ready-made cells, lays them out, and ends with the notes. For
// JSON, `printJson` nests objects built as strings and prints them in one go. Both paths share the
// number formatters and the notes on misfit and disagreement. The run is read and not changed, and
// figures are kept in seconds and metres until a cell converts them.
constexpr double kHour = 3600, kDay = 86400;

// `to_chars` ignores the locale, which keeps the full stop, and it writes no terminating zero, so
// the string is cut at the returned pointer. Rounding is to `decimals` places: 2.345678 with 3
// gives "2.346".
std::string fixedText(double value, int decimals) {
    char text[64];
    const auto r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, r.ptr);
}

// The shortest text that reads back as `value` (as typed: 1000, 99.5), "null" for none.
std::string number(double value) {
    // JSON has no NaN or infinity, so both become `null` and the document still parses.
    if (!std::isfinite(value)) return "null";
    char text[64];
    // Without a format argument `to_chars` picks the shorter of plain and exponent notation: 1000
    // stays "1000", while 100000 becomes "1e+05", which JSON accepts as well. Use `figure` for
    // text that must not show an exponent.
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

// Four significant digits, without an exponent: 0.05012, 20.00, 1200.
std::string figure(double value) {
    // A figure that could not be computed shows as a dash in the table, where `number` writes
    // `null` for JSON.
    if (!std::isfinite(value)) return "—";
    const double size = std::abs(value);
    // The decimals follow from the power of ten: 0.05012 has floor(log10) = -2, so 5 decimals; 20
    // has 1, so 2; 1200 has 3, so none. Zero is set apart because its logarithm is minus infinity,
    // which cannot be cast to an integer; it prints as "0.000".
    const int decimals = size == 0 ? 3 : 3 - static_cast<int>(std::floor(std::log10(size)));
    // The clamp keeps all the digits before the point of a large value, 12345 staying "12345", and
    // stops at nine decimals for a tiny one, so 0.00000001 shows as "0.000000010".
    return fixedText(value, std::clamp(decimals, 0, 9));
}

// The unit is appended as it stands after one blank, so callers pass it without a blank of their
// own.
std::string withUnit(double value, const std::string& unit) { return figure(value) + " " + unit; }

// Hours, and days beside them from two days on.
std::string duration(double seconds) {
    // For 172800 s this gives "48.00 h", and the next line adds " (2.000 d)", because exactly two
    // days already counts. One second less is given in hours alone.
    std::string text = withUnit(seconds / kHour, "h");
    if (seconds >= 2 * kDay) text += " (" + withUnit(seconds / kDay, "d") + ")";
    return text;
}

// The same speed in both units: 0.01 m/s gives "36.00 m/h, 864.0 m/d".
std::string velocity(double metresPerSecond) {
    return withUnit(metresPerSecond * kHour, "m/h") + ", " +
           withUnit(metresPerSecond * kDay, "m/d");
}

// Columns a text takes on a terminal: its characters ("σ²" is two, in four bytes), less the
// combining marks (U+0300 to U+036F, the bar of "t̄"), which stand on the character before.
size_t widthOf(std::string_view text) {
    size_t marks = 0;
    // The bound is written `i + 1 < size` because `size - 1` would wrap around for an empty text.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        // In UTF-8 the marks U+0300 to U+033F begin with byte 0xCC, and U+0340 to U+036F are 0xCD
        // followed by 0x80 to 0xAF, hence the test of the second byte. For "t̄" two characters
        // less one mark leave a width of 1.
        marks += lead == 0xcc || (lead == 0xcd && next < 0xb0);
    }
    return qv::characterCount(text) - marks;
}

// `text` padded with blanks to `width` columns.
std::string padded(const std::string& text, size_t width) {
    // The padding is counted in columns and not in bytes, since `printf` widths count bytes and
    // would shift every row that holds "σ²" or "µ". A text already at or over the width comes back
    // whole, so the caller must have measured the widest cell first.
    const size_t count = widthOf(text);
    return count >= width ? text : text + std::string(width - count, ' ');
}

// A time `secondsAfter` the injection in the logger's clock, as --end takes it.
std::string clockAt(const BreakthroughRun& run, double secondsAfter) {
    // The logger's clock is in whole seconds, so the fraction is dropped towards the earlier
    // second: 90.7 s after the injection becomes 90 s. An end suggested from this therefore does
    // not lie past the moment meant.
    return plot::timeText(run.window.injection + static_cast<int64_t>(std::floor(secondsAfter)));
}

std::string orderName(plot::DateOrder order) {
    return order == plot::DateOrder::DayFirst ? "day first" : "year first";
}

// The pointers refer to elements of `run.tracers`, so they hold only while the run lives and that
// vector is unchanged. The table code dereferences `analysis.curve` without a test, which relies
// on this filter having dropped the tracers without an answer.
std::vector<const TracerRun*> analysedTracers(const BreakthroughRun& run) {
    std::vector<const TracerRun*> found;
    for (const TracerRun& t : run.tracers)
        if (t.answered()) found.push_back(&t);
    return found;
}

// Reads the first and last record times directly, so the file must hold at least one record.
void printHeading(const BreakthroughRun& run) {
    const plot::DataFile& file = *run.file;
    std::printf("Data file:  %s, %zu records from %s to %s, dates read %s\n",
                qv::pathText(run.data).c_str(), file.size(),
                plot::timeText(file.time.front()).c_str(), plot::timeText(file.time.back()).c_str(),
                orderName(file.dateOrder).c_str());
    // The sources of the unit are tried in order: a calibration model, then a plain factor, then
    // whatever the run says of its own unit. With a model the calibration path is dereferenced
    // without a test, so the two must be set together.
    if (run.model) {
        std::printf("Units:      ppb (µg/L), converted from mV through the calibration file %s\n",
                    qv::pathText(*run.calibration).c_str());
        std::printf("Taken out:  %s\n", concentration::correctionsText(*run.model).c_str());
        for (const concentration::Tracer& t : run.model->tracers())
            if (t.state == concentration::TracerState::Solved)
                std::printf("            %s: %s\n", t.name.c_str(),
                            concentration::curveText(t).c_str());
    } else if (run.ppbPerMv) {
        std::printf(
            "Units:      ppb (µg/L), converted from mV as C = S × %s ppb/mV "
            "(--ppb-per-mv)\n",
            figure(*run.ppbPerMv).c_str());
    } else {
        std::printf("Units:      %s, %s\n", run.inPpb() ? "ppb (µg/L)" : "mV",
                    run.unitsFrom.c_str());
    }
    // Both ends are whole seconds and are subtracted as integers before the conversion to floating
    // point.
    const double span = static_cast<double>(run.window.end - run.window.injection);
    std::printf("Injection:  %s; analysed to %s, %s after it\n",
                plot::timeText(run.window.injection).c_str(),
                plot::timeText(run.window.end).c_str(), duration(span).c_str());
    std::string given;
    // Values the user typed are echoed with `number` and not with `figure`, so 99.5 reads "99.5"
    // and not "99.50". An option not given adds nothing, and with none given the whole line is
    // left out.
    const auto add = [&given](const char* name, const std::optional<double>& v, const char* unit) {
        if (!v) return;
        given += (given.empty() ? "" : ", ") + std::string(name) + " " + number(*v) + " " + unit;
    };
    add("distance", run.distance, "m");
    add("discharge", run.discharge, "L/s");
    if (!given.empty()) std::printf("Given:      %s\n", given.c_str());
    if (run.picture) std::printf("Picture:    %s\n", qv::pathText(*run.picture).c_str());
}

// A figure with its 95 % interval: the half-width to two significant digits and the figure to
// the same decimals, "500.1 ± 2.1".
std::string plusMinus(double value, double halfWidth, double scale, const std::string& unit) {
    // The half-width takes the size of the scale without its sign, because a negative width would
    // fail the test below and lose the interval.
    value *= scale, halfWidth *= std::abs(scale);
    if (!std::isfinite(value)) return "—";
    // Written as a negated comparison so that NaN takes this way too, along with zero and negative
    // widths. The figure then stands alone with its four digits instead of claiming an interval.
    if (!(halfWidth > 0) || !std::isfinite(halfWidth)) return withUnit(value, unit);
    // The half-width sets the decimals of both numbers: 2.1 has floor(log10) = 0, so one decimal
    // and "500.1 ± 2.1"; 0.034 has -2, so three decimals. For 210 the result would be -1, and the
    // clamp makes it 0.
    const int decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(halfWidth))), 0, 9);
    return fixedText(value, decimals) + " ± " + fixedText(halfWidth, decimals) + " " + unit;
}

std::string plusMinus(const bt::Estimate& e, double scale, const std::string& unit) {
    return plusMinus(e.value, e.halfWidth, scale, unit);
}

// A time after the injection with its interval, in hours, and in days beside it from two days on.
std::string durationPlusMinus(const bt::Estimate& e) {
    // The scale 1/3600 turns seconds into hours for the value and its half-width alike. The days
    // added below repeat the value without the interval, from the same limit of two days that
    // `duration` uses.
    std::string text = plusMinus(e, 1 / kHour, "h");
    if (e.value >= 2 * kDay) text += " (" + withUnit(e.value / kDay, "d") + ")";
    return text;
}

// Each tracer's cell of the moments, and beside it the fit's when there is one.
struct Cell {
    // An empty text stands for a figure that does not exist for this method; it has no width and
    // prints as blanks, unlike the dash, which says that the figure was wanted but could not be
    // had.
    std::string moments, fit;
};

// The cells stand in the order of the tracers handed to `rowsOf`. `printRows` pairs them with its
// headings by position alone, so both must be given the same list.
struct Row {
    std::string label;
    std::vector<Cell> cells;
};

// Builds the table as text before anything is printed, since column widths depend on every cell.
// Each row is described by two small functions, one for the moments and one for the fit, which the
// helpers below apply to each tracer in turn. Whole rows are left out when the run lacks what they
// need, such as the distance or the discharge.
std::vector<Row> rowsOf(const BreakthroughRun& run, const std::vector<const TracerRun*>& tracers) {
    const std::string unit = run.unit;
    std::vector<Row> rows;
    using Fit = bt::TransportFit;
    // A row of the moments' cell and the fit's of each tracer; the fit's is empty where the fit
    // gives no such figure or there is no fit. A figure that needs the moments' variance has
    // none where they could not give it.
    const auto tracerRow = [&](std::string label, auto moments, auto fitted) {
        // The fit's function is called only for a tracer that was fitted, so the functions passed
        // in may use the fit without testing it.
        Row r{std::move(label), {}};
        for (const TracerRun* t : tracers)
            r.cells.push_back({moments(*t), t->fitted() ? fitted(*t, *t->fit) : ""});
        rows.push_back(std::move(r));
    };
    // For figures that come from the curve alone; it hands the function the curve, so the tracer
    // must be one that was answered.
    const auto row = [&](std::string label, auto moments, auto fitted) {
        tracerRow(
            std::move(label), [&](const TracerRun& t) { return moments(*t.analysis.curve); },
            fitted);
    };
    // Like `row`, but a tracer whose moments have a problem shows a dash in the moments' cell. Its
    // fit is still shown, because the fit finds its spread without the moments' variance. Any new
    // row made from the variance belongs here.
    const auto spread = [&](std::string label, auto moments, auto fitted) {
        tracerRow(
            std::move(label),
            [&](const TracerRun& t) {
                return t.momentsProblem.empty() ? moments(*t.analysis.curve) : "—";
            },
            fitted);
    };
    const auto none = [](const TracerRun&, const Fit&) { return std::string(); };
    // Rows that exist for the fit alone are added if at least one tracer was fitted; otherwise
    // they would be blank from end to end.
    const bool fits =
        std::any_of(tracers.begin(), tracers.end(), [](auto* t) { return t->fitted(); });
    row(
        "Records analysed", [](const bt::Curve& c) { return std::to_string(c.records); }, none);
    row(
        "Background", [&](const bt::Curve& c) { return withUnit(c.background.level, unit); },
        [&](const TracerRun& t, const Fit& f) {
            // The fit was made on records from which the moments' background is already taken, so
            // its level is a small correction and is added back here. With a background of 2 and a
            // fitted level of 0.1 ± 0.05 the cell reads "2.100 ± 0.050". The half-width is that of
            // the correction alone.
            const bt::Estimate b = f.backgroundLevel();
            return plusMinus(t.analysis.curve->background.level + b.value, b.halfWidth, 1, unit);
        });
    if (fits)
        row(
            "Background drift", [](const bt::Curve&) { return std::string(); },
            [&](const TracerRun&, const Fit& f) {
                // The drift is held per second, where it would be a very small number; times 86400
                // it is a change per day.
                return plusMinus(f.backgroundDrift(), kDay, unit + "/d");
            });
    row(
        "Noise (1 σ)", [&](const bt::Curve& c) { return withUnit(c.background.noise, unit); },
        none);
    row(
        "First arrival",
        [](const bt::Curve& c) {
            // When the curve had begun before the first record, the time is an upper limit and not
            // a measurement, so it is worded as one.
            return c.arrivalUnseen ? "before " + duration(c.firstArrival)
                                   : duration(c.firstArrival);
        },
        none);
    row(
        "Peak", [](const bt::Curve& c) { return duration(c.peakTime); }, none);
    row(
        "Peak above background", [&](const bt::Curve& c) { return withUnit(c.peak, unit); }, none);
    row(
        "Mean transit time t̄", [](const bt::Curve& c) { return duration(c.meanTime); },
        [](const TracerRun&, const Fit& f) { return durationPlusMinus(f.meanTime()); });
    // Seconds squared need the hour squared as divisor: a variance of 12960000 s² is 1 h², and the
    // next row gives its root, 1 h.
    spread(
        "Variance σ²",
        [](const bt::Curve& c) { return withUnit(c.variance / (kHour * kHour), "h²"); },
        [](const TracerRun&, const Fit& f) {
            return plusMinus(f.variance(), 1 / (kHour * kHour), "h²");
        });
    spread(
        "Standard deviation σ", [](const bt::Curve& c) { return duration(std::sqrt(c.variance)); },
        [](const TracerRun&, const Fit& f) { return durationPlusMinus(f.deviation()); });
    row(
        "Area ∫(C − background) dt",
        [&](const bt::Curve& c) { return withUnit(c.area / kHour, unit + "·h"); },
        [&](const TracerRun&, const Fit& f) {
            return plusMinus(f.area(), 1 / kHour, unit + "·h");
        });
    // Every row in this block divides by or multiplies with the distance, so without one none is
    // added, and `printNotes` says what is needed.
    if (run.distance) {
        const double x = *run.distance;
        row(
            "Mean velocity x / t̄",
            [&](const bt::Curve& c) { return velocity(bt::transportOf(c, x).meanVelocity); },
            [&](const TracerRun&, const Fit& f) {
                return plusMinus(bt::transportOf(f, x).meanVelocity, kHour, "m/h");
            });
        // The fit's column stays empty here, as it does for the peak itself: the peak is read off
        // the records.
        row(
            "Peak velocity x / t_peak",
            [&](const bt::Curve& c) { return velocity(bt::transportOf(c, x).peakVelocity); }, none);
        spread(
            "Dispersion D = σ² v³ / (2x)",
            [&](const bt::Curve& c) {
                // Dispersion comes in m²/s, so one factor of 3600 gives m²/h; the hour is not
                // squared, unlike in the variance.
                return withUnit(bt::transportOf(c, x).dispersion * kHour, "m²/h");
            },
            [&](const TracerRun&, const Fit& f) {
                return plusMinus(bt::transportOf(f, x).dispersion, kHour, "m²/h");
            });
        spread(
            "Dispersivity D / v",
            [&](const bt::Curve& c) { return withUnit(bt::transportOf(c, x).dispersivity, "m"); },
            [&](const TracerRun&, const Fit& f) {
                return plusMinus(bt::transportOf(f, x).dispersivity, 1, "m");
            });
        spread(
            "Péclet number x v / D (no unit)",
            [&](const bt::Curve& c) { return figure(bt::transportOf(c, x).peclet); },
            [&](const TracerRun&, const Fit& f) {
                const bt::Estimate pe = bt::transportOf(f, x).peclet;
                const std::string text = plusMinus(pe, 1, "");
                return text.substr(0, text.size() - 1);
            });
    }
    // The mass needs a concentration: ppb, taken as µg/L, times L/s times s leaves µg. With a
    // signal in mV the product would mean nothing, hence the second condition.
    if (run.discharge && run.inPpb()) {
        const double q = *run.discharge;
        row(
            "Recovered mass Q ∫C dt",
            [&](const bt::Curve& c) { return withUnit(bt::recoveredMass(c, q), "g"); },
            [&](const TracerRun&, const Fit& f) {
                return plusMinus(bt::recoveredMass(f, q), 1, "g");
            });
        // One tracer with a known mass is enough to bring in both rows; the others then show a
        // dash in the moments' column.
        if (std::any_of(tracers.begin(), tracers.end(), [](auto* t) { return t->mass; })) {
            tracerRow(
                "Mass injected",
                [](const TracerRun& t) { return t.mass ? withUnit(*t.mass, "g") : "—"; }, none);
            tracerRow(
                "Recovery",
                [&](const TracerRun& t) {
                    return t.mass
                               ? withUnit(100 * bt::recoveredMass(*t.analysis.curve, q) / *t.mass,
                                          "%")
                               : "—";
                },
                [&](const TracerRun& t, const Fit& f) {
                    // The injected mass is taken as exact, so the interval is only scaled: 95 ± 2
                    // g recovered of 100 g gives "95.0 ± 2.0 %".
                    return t.mass ? plusMinus(bt::recoveredMass(f, q), 100 / *t.mass, "%") : "";
                });
        }
    }
    // These rows describe how well the curve matches the records, which has no counterpart among
    // the moments, so that column is left empty.
    if (fits) {
        tracerRow(
            "Root-mean-square residual", [](const TracerRun&) { return std::string(); },
            [&](const TracerRun&, const Fit& f) { return withUnit(f.rms, unit); });
        tracerRow(
            "Variance explained", [](const TracerRun&) { return std::string(); },
            [&](const TracerRun&, const Fit& f) { return withUnit(100 * f.explained, "%"); });
    }
    return rows;
}

// Says how the level and the noise were found, since the rest of the analysis is measured against
// them. The factor 1.4826 in the text makes a median absolute deviation comparable to a standard
// deviation for normally distributed noise.
std::string backgroundNote(const bt::Background& b) {
    switch (b.from) {
        case bt::BackgroundFrom::BeforeInjection:
            return "the median of the " + std::to_string(b.records) +
                   " records before the injection; noise 1.4826 × their median absolute "
                   "deviation";
        case bt::BackgroundFrom::LowestOfCurve:
            return "no record before the injection: the median of the lowest 5 % (" +
                   std::to_string(b.records) +
                   " records) of those analysed; noise from the differences of consecutive "
                   "records";
        default:
            return "as given (--background); noise from the records";
    }
}

// Times are in seconds and are shown in minutes: a gap of 1800 s reads "30.00 min". The usual step
// stands beside it so that the reader can judge how large the gap is.
std::string gapText(const bt::Gap& gap, double usualStep) {
    return withUnit(static_cast<double>(gap.to - gap.from) / 60, "min") + " without records from " +
           plot::timeText(gap.from) + " to " + plot::timeText(gap.to) + " (the usual step is " +
           withUnit(usualStep / 60, "min") + "), bridged by a straight line";
}

// A time after the injection, and the same in the logger's clock as --end takes it.
std::string whenText(const BreakthroughRun& run, double secondsAfter) {
    return duration(secondsAfter) + " (" + clockAt(run, secondsAfter) + ")";
}

// Gives an option ready to paste. The double quotes keep the clock text one argument in a shell
// even when it holds a blank.
std::string endAdvice(const BreakthroughRun& run, double secondsAfter) {
    return "--end \"" + clockAt(run, secondsAfter) + "\"";
}

// Meant for a curve with two peaks or more: it reads the first dip without a test, so there must
// be at least one. `printNotes` calls it under that condition on the peaks.
std::string peaksNote(const BreakthroughRun& run, const TracerRun& t) {
    const bt::Curve& c = *t.analysis.curve;
    const std::string unit = " " + run.unit;
    std::string peaks;
    // The separator depends on the position: nothing before the first, " and " before the last, a
    // comma between, as in "a, b and c".
    for (size_t i = 0; i < c.peaks.size(); ++i)
        peaks += std::string(i == 0                    ? ""
                             : i + 1 == c.peaks.size() ? " and "
                                                       : ", ") +
                 "at " + duration(c.peaks[i].time) + " (" + withUnit(c.peaks[i].height, run.unit) +
                 ")";
    std::string dips;
    for (size_t i = 0; i < c.dips.size(); ++i)
        dips += std::string(i == 0 ? "" : ", ") + withUnit(c.dips[i].height, run.unit) + " at " +
                whenText(run, c.dips[i].time);
    // The advised end is the first dip, the lowest point after the first peak, so a new run would
    // analyse that peak and leave out the later ones.
    return t.name + " has " + std::to_string(c.peaks.size()) + " peaks, " + peaks +
           ", with the curve down to " + dips +
           " between them: two flow paths, or tracer held back and released again. t̄ and σ² "
           "take them as one curve, so the velocities and the dispersion describe neither; " +
           endAdvice(run, c.dips.front().time) + " analyses the first peak alone.";
}

// One explanation for each way a tail can fail to return to background, with the effect on the
// results and an option that helps. A tail that did come back falls to the default and gives an
// empty text, which the caller takes as nothing to print.
std::string tailNote(const BreakthroughRun& run, const TracerRun& t) {
    const bt::Curve& curve = *t.analysis.curve;
    const bt::Tail& tail = curve.tail;
    const double background = curve.background.level, noise = curve.background.noise;
    // The level is relative to the background and can be negative for a tail below it. The sign is
    // dropped because the sentences say "above" or "below" themselves.
    const std::string level = withUnit(std::abs(tail.level), run.unit);
    switch (tail.shape) {
        case bt::TailShape::Falling:
            return t.name + " has not come back to background by the end (still falling, " + level +
                   " above it): its tail is missing, so t̄, σ² and the mass recovered are too "
                   "small; analyse a longer record.";
        case bt::TailShape::Rising:
            // Two cases share the rising shape. If the lowest point of the tail lies within the
            // noise threshold, the curve did return and the later rise is something else; if not,
            // it stayed above background throughout, and a new background level is offered as
            // well.
            if (tail.lowest <= bt::kThresholdNoises * noise)
                return t.name + " came back to background by " + whenText(run, tail.from) +
                       ", then rose again, to " + level +
                       " above it at the end: a step or a drift up of the background (the probe "
                       "moved or fouled, the water turned turbid), not tracer. It makes t̄, σ² "
                       "and the mass recovered too large, the more the longer the record: " +
                       endAdvice(run, tail.from) + " ends the analysis before the rise.";
            return t.name +
                   " never came back to the background of before the injection: at its "
                   "lowest, " +
                   withUnit(tail.lowest, run.unit) + " above it at " + whenText(run, tail.from) +
                   ", it rose again, to " + level +
                   " at the end. The background drifts up, or stepped up during the curve, and "
                   "makes t̄, σ² and the mass recovered too large: " +
                   endAdvice(run, tail.from) +
                   " ends the analysis where the records were lowest, and --background " +
                   decimalsText(background + tail.lowest, 2) +
                   " takes the level there for the background.";
        // The value offered for `--background` is absolute, so the background is added to the
        // tail's relative level: 2 with a tail at 0.35 gives "2.35".
        case bt::TailShape::Level:
            return t.name + " stands level at " + level + " above background from " +
                   whenText(run, tail.from) +
                   " to the end instead of coming back to it. If the background stepped up "
                   "during the curve, t̄, σ² and the mass recovered are too large: give "
                   "--background " +
                   decimalsText(background + tail.level, 2) +
                   " (the level of the tail). If the tail falls too slowly to be seen, they "
                   "are too small: analyse a longer record.";
        case bt::TailShape::Below:
            return t.name + " lies below background at the end (" + level +
                   " below it, and below from " + whenText(run, tail.from) +
                   " on): the background drifted or stepped down (the lamp, the probe, the "
                   "water), so t̄, σ² and the mass recovered are too small; " +
                   endAdvice(run, tail.from) +
                   " ends the analysis where the records met the background, or give the level "
                   "after the step with --background.";
        default:
            return {};
    }
}

// Where the moments and the fit disagree beyond their uncertainty, what it means for the
// tracer test; empty where they agree.
std::string disagreementNote(const BreakthroughRun& run, const TracerRun& t) {
    const bt::Agreement& a = t.agreement;
    // This test must come before the fit is dereferenced. It also lets callers ask for the note of
    // any answered tracer without checking first.
    if (!t.fitted() || a.agree()) return {};
    const bt::Curve& c = *t.analysis.curve;
    const bt::TransportFit& f = *t.fit;
    std::string figures;
    // The sign tells which way the moments differ from the fit; zero means that this figure
    // agrees, and it is left out of the list.
    const auto add = [&](int sign, const std::string& moments, const std::string& fitted) {
        if (sign == 0) return;
        figures += (figures.empty() ? "" : "; ") + moments + " by the moments against " + fitted;
    };
    add(a.meanTime, "t̄ " + duration(c.meanTime), durationPlusMinus(f.meanTime()));
    add(a.variance, "σ² " + withUnit(c.variance / (kHour * kHour), "h²"),
        plusMinus(f.variance(), 1 / (kHour * kHour), "h²"));
    add(a.area, "the area " + withUnit(c.area / kHour, run.unit + "·h"),
        plusMinus(f.area(), 1 / kHour, run.unit + "·h"));
    // One direction must be chosen for the explanation, and the variance decides first, then the
    // mean time, then the area. With a variance that agrees, a mean time of -1 and an area of +1,
    // the sign is -1. It is not zero here, since the case of full agreement has returned already.
    const int sign = a.variance != 0 ? a.variance : a.meanTime != 0 ? a.meanTime : a.area;
    const std::string residuals =
        run.picture ? "the residuals below the picture show where the two part"
                    : "the residuals below the picture (-o) show where the two part";
    // What the records themselves show of the cause, or what it may be.
    std::vector<std::string> causes;
    // Joins the causes as alternatives: one stands alone, two give "a, or b", three give "a, b, or
    // c".
    const auto either = [](const std::vector<std::string>& list) {
        std::string text;
        for (size_t i = 0; i < list.size(); ++i)
            text += (i == 0 ? "" : i + 1 == list.size() ? ", or " : ", ") + list[i];
        return text;
    };
    const std::string head =
        t.name + ": the moments and the fit disagree beyond their uncertainty (" + figures + "). ";
    // Several peaks explain a disagreement by themselves, so this case comes before the look at
    // the tail and returns at once.
    if (c.peaks.size() > 1)
        return head + "The records hold " + std::to_string(c.peaks.size()) +
               " peaks, which no one curve of advection and dispersion describes (two flow "
               "paths, or tracer held back and released again): neither the fit nor the moments "
               "describe one path alone; " +
               endAdvice(run, c.dips.front().time) + " analyses the first peak alone, and " +
               residuals + ".";
    const bt::TailShape tail = c.tail.shape;
    // A positive sign means that the moments found more than the fit, so what is looked for is
    // extra signal late in the records; the negative case below looks for parts the records lack.
    if (sign > 0) {
        if (tail == bt::TailShape::Rising || tail == bt::TailShape::Level)
            causes.push_back("the background that rose under the tail");
        // The general list of possible causes is used only when the shape of the tail has not
        // already pointed to one. The same rule holds for the negative case.
        if (causes.empty())
            causes = {
                "a long tail (tracer held back in pools, side channels or the rock's matrix "
                "and released slowly)",
                "a second flow path", "a background that rose"};
        return head +
               "The records hold more tracer late than one curve of advection and dispersion "
               "does: " +
               either(causes) +
               ". The fit describes the main flow path, the moments all the tracer that came; " +
               residuals + ".";
    }
    // Unlike the tail shapes, which exclude one another, a missing start can occur together with
    // any of them, so this case may name two causes.
    if (c.arrivalUnseen) causes.push_back("the curve's start, before the records began");
    if (tail == bt::TailShape::Falling)
        causes.push_back("the tail, cut short by the end of the records");
    if (tail == bt::TailShape::Below) causes.push_back("a background that fell under the tail");
    if (causes.empty())
        causes = {"a tail cut short by the end of the records", "a background that fell"};
    return head + "The records miss part of the curve the fit finds: " + either(causes) +
           ". The fit carries the curve on where the records do not show it, the moments stop "
           "with them; " +
           residuals + ".";
}

// Residuals well above the records' noise: the curve does not have the model's shape, or the
// records are noisier under the curve than before it; empty otherwise.
std::string misfitNote(const BreakthroughRun& run, const TracerRun& t) {
    constexpr double kMisfitNoises = 2;
    const double noise = t.analysis.curve->background.noise;
    // The limit is twice the noise: with noise 0.05 a residual of 0.12 is over 0.10 and is
    // reported as "2.400 times the noise", while 0.09 gives no note. The negated comparison also
    // leaves out a residual that is NaN.
    if (!t.fitted() || !(t.fit->rms > kMisfitNoises * noise)) return {};
    return t.name + ": the fitted curve leaves a root-mean-square residual of " +
           withUnit(t.fit->rms, run.unit) + ", " + figure(t.fit->rms / noise) +
           " times the noise of the records (" + withUnit(noise, run.unit) +
           "): either they do not have the shape of one curve of advection and dispersion (the "
           "residuals then follow a pattern), or they are noisier under the curve than before "
           "it. The fit's intervals take the residuals for noise.";
}

// The method is explained once for all tracers, followed by what is particular to each. The first
// loop gathers the step counts and so also finds out whether there is any fit to explain.
void printFitNotes(const BreakthroughRun& run, const std::vector<const TracerRun*>& tracers) {
    std::string steps;
    const TracerRun* any = nullptr;
    for (const TracerRun* t : tracers)
        if (t->fitted()) {
            steps += (steps.empty() ? "" : ", ") + t->name + " " +
                     std::to_string(t->fit->iterations) + " steps";
            // Keeps the last fitted tracer, whose quantile and degrees of freedom stand in the
            // sentence below.
            any = t;
        }
    if (any != nullptr) {
        const bt::TransportFit& f = *any->fit;
        // Five parameters are fitted, three for the curve and two for the background's level and
        // drift, so 500 records leave 495 degrees of freedom. `fitJson` subtracts the same five; a
        // change to the model must change both.
        std::printf(
            "Fit: the curve of advection and dispersion and the background under it (a level "
            "and a drift) fitted to the records analysed by least squares, Levenberg–Marquardt "
            "from the moments (%s); ± is the 95 %% confidence interval, %s × the standard error "
            "from s² (JᵀJ)⁻¹, Student's t for %zu degrees of freedom.\n",
            steps.c_str(), fixedText(f.tQuantile, 3).c_str(), f.records - 5);
    }
    for (const TracerRun* t : tracers) {
        // A tracer is in one of three states: no fit, a fit without a variance from the moments,
        // or both complete. The first two need a word, because one column of the table is then
        // partly or wholly without figures.
        if (!t->fitted())
            std::printf("%s: the fit gives nothing: %s; the moments are given alone.\n",
                        t->name.c_str(), t->fitProblem.c_str());
        else if (!t->momentsProblem.empty())
            std::printf(
                "%s: the moments give no variance (%s); its spread, dispersion and Péclet number "
                "are the fit's alone.\n",
                t->name.c_str(), t->momentsProblem.c_str());
        // Both notes are empty for a tracer without a fit, so this loop can run for every tracer.
        for (const std::string& note : {misfitNote(run, *t), disagreementNote(run, *t)})
            if (!note.empty()) std::printf("%s\n", note.c_str());
    }
}

// Needs at least one analysed tracer, because the background's origin, the gaps and the start of
// the records are taken from the first one. Notes on the records come first, then those on each
// curve, then the fit, and last the options that would give more figures.
void printNotes(const BreakthroughRun& run, const std::vector<const TracerRun*>& tracers) {
    const bt::Curve& first = *tracers.front()->analysis.curve;
    std::printf("\nBackground: %s.\n", backgroundNote(first.background).c_str());
    // The gaps are those of the records, the same for every tracer; where they touch a curve
    // is not.
    for (const bt::Gap& gap : first.gaps) {
        // The tracers' gaps are matched by their start time, and those whose curve the gap
        // interrupts are named. A bridged gap matters there, since part of that curve is a
        // straight line and not a measurement.
        std::string inside;
        for (const TracerRun* t : tracers)
            for (const bt::Gap& g : t->analysis.curve->gaps)
                if (g.from == gap.from && g.insideCurve)
                    inside += (inside.empty() ? "" : ", ") + t->name;
        std::printf("Gap: %s%s.\n", gapText(gap, first.usualStep).c_str(),
                    inside.empty() ? "" : ("; inside the curve of " + inside).c_str());
    }
    // A late start does harm only if tracer had already come. If no tracer stood above background
    // at the first record, the sentence says so instead of leaving the reader in doubt.
    if (first.firstRecord > 0)
        std::printf("The records begin %s after the injection: the curve's start is not seen%s.\n",
                    duration(first.firstRecord).c_str(),
                    std::none_of(tracers.begin(), tracers.end(),
                                 [](auto* t) { return t->analysis.curve->arrivalUnseen; })
                        ? ", but the first records stand at background, so no tracer had come yet"
                        : "");
    // These conditions are independent, so one tracer can bring several notes.
    for (const TracerRun* t : tracers) {
        const bt::Curve& c = *t->analysis.curve;
        if (c.arrivalUnseen)
            std::printf(
                "%s already stands %s above background at the first record: the curve began "
                "before the records did, so its first arrival is not seen, and t̄, σ² and the "
                "mass recovered miss its start.\n",
                t->name.c_str(),
                withUnit(c.arrivalMeasured - c.background.level, run.unit).c_str());
        if (c.peaks.size() > 1) std::printf("%s\n", peaksNote(run, *t).c_str());
        if (const std::string tail = tailNote(run, *t); !tail.empty())
            std::printf("%s\n", tail.c_str());
    }
    if (run.window.duration > 0) {
        // An injection spread evenly over t₀ has its centre at t₀/2 and a variance of t₀²/12. For
        // 600 s that is 5 min off the mean and 30000 s², or 0.002315 h², off the variance.
        // Dividing by 120 halves the time and turns it into minutes in one step.
        const double t0 = run.window.duration;
        std::printf(
            "Injection: it lasted %s; the moments are those of an instantaneous injection, "
            "t₀ / 2 = %s taken off t̄ and t₀² / 12 = %s off σ²%s.\n",
            withUnit(t0 / 60, "min").c_str(), withUnit(t0 / 120, "min").c_str(),
            withUnit(t0 * t0 / 12 / (kHour * kHour), "h²").c_str(),
            run.fit ? "; the fit spreads its curve over the injection (a convolution)" : "");
    }
    if (run.fit) printFitNotes(run, tracers);
    // Each missing option is named together with the figures it would add, under the conditions by
    // which `rowsOf` leaves those rows out. Keep the two in step.
    if (!run.distance) std::printf("Velocities and dispersion need --distance.\n");
    if (!run.discharge) std::printf("The mass recovered needs --discharge.\n");
    if (run.discharge && !run.inPpb())
        std::printf(
            "The mass recovered needs concentrations in ppb: give --ppb-per-mv or "
            "--calibration.\n");
    if (run.discharge && run.inPpb() &&
        std::none_of(tracers.begin(), tracers.end(), [](auto* t) { return t->mass; }))
        std::printf("The recovery needs --mass.\n");
}

// Works in two passes, since no line can be padded before the widest cell is known. Moments and
// fit cells each share one width across all tracers, which keeps the columns of different tracers
// alike.
void printRows(const std::vector<Row>& rows, const std::vector<const TracerRun*>& tracers,
               bool withFit) {
    // Widths are in terminal columns from `widthOf`, the same measure `padded` uses; mixing in
    // byte counts would misalign the rows.
    size_t labelWidth = 0, cellWidth = 0, fitWidth = 0;
    for (const Row& r : rows) {
        labelWidth = std::max(labelWidth, widthOf(r.label));
        for (const Cell& c : r.cells) {
            cellWidth = std::max(cellWidth, widthOf(c.moments));
            fitWidth = std::max(fitWidth, widthOf(c.fit));
        }
    }
    const std::string fitHead = "fit, 95 % interval";
    if (withFit)
        cellWidth = std::max(cellWidth, widthOf("moments")),
        fitWidth = std::max(fitWidth, widthOf(fitHead));
    // A tracer's name stands over its columns, the moments' and the fit's.
    const size_t tracerWidth = withFit ? cellWidth + 2 + fitWidth : cellWidth;
    for (const TracerRun* t : tracers)
        if (widthOf(t->name) > tracerWidth) {
            if (withFit)
                fitWidth += widthOf(t->name) - tracerWidth;
            else
                cellWidth = widthOf(t->name);
        }
    // Cuts the blanks that padding leaves at the end of a line. For a line of nothing but blanks
    // the search returns `npos`, and adding one wraps it to 0, so an empty line is printed.
    const auto print = [](std::string line) {
        std::printf("%s\n", line.substr(0, line.find_last_not_of(' ') + 1).c_str());
    };
    // The heading begins with a blank label, which puts the names over the cells and not over the
    // labels. The 2 added to the width is the gap between the moments' and the fit's columns.
    std::string head = padded("", labelWidth);
    for (const TracerRun* t : tracers)
        head += "  " + padded(t->name, withFit ? cellWidth + 2 + fitWidth : cellWidth);
    std::printf("\n");
    print(head);
    if (withFit) {
        std::string sub = padded("", labelWidth);
        for (size_t i = 0; i < tracers.size(); ++i)
            sub += "  " + padded("moments", cellWidth) + "  " + padded(fitHead, fitWidth);
        print(sub);
    }
    // Each cell is preceded by two blanks, as in the headings above; the three places must use the
    // same gap.
    for (const Row& r : rows) {
        std::string line = padded(r.label, labelWidth);
        for (const Cell& c : r.cells) {
            line += "  " + padded(c.moments, cellWidth);
            if (withFit) line += "  " + padded(c.fit, fitWidth);
        }
        print(line);
    }
}

// JSON ---------------------------------------------------------------------------------------

// A JSON string: quotes, backslashes and control characters escaped, and bytes that are not
// UTF-8 (a file name may hold any) as U+FFFD, so the document stays valid.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    // The step is taken inside the body, because a character can be one to four bytes long.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // The lead byte gives the length: 0xC2 to 0xDF two bytes, from 0xE0 three, 0xF0 to
            // 0xF4 four. Bytes 0x80 to 0xC1 cannot begin a character and get 0. Values from 0xF5
            // up fall into the three-byte case here and are turned down on the next line.
            const size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
            // The length is checked against the end of the text before the loop reads on, so a
            // name cut off in the middle of a character is not read past its end.
            bool whole = length > 0 && c < 0xf5 && i + length <= text.size();
            for (size_t k = 1; whole && k < length; ++k)
                whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            if (whole) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                out += "\\ufffd";
                // Just one byte is skipped, so the bytes after it are looked at afresh. A lone
                // 0xC3 followed by a quotation mark gives the replacement and then the escaped
                // quote, which would otherwise end the string early.
                ++i;
            }
        }
    }
    return out + "\"";
}

// Gathers members as text in the order they are added, each on its own line. Adding returns the
// object itself, so calls can be chained. Keys are not checked for repeats, so a caller must add
// each one once.
class JsonObject {
  public:
    // The indent is that of the closing brace, and members stand two further in. Objects do not
    // know their parent, so each caller passes the depth itself: 0 for the document, 4 for a
    // tracer, 6 for what lies inside one.
    explicit JsonObject(int indent) : indent_(indent) {}
    // The value goes in untouched and must already be valid JSON: a nested object, an array,
    // `true` or a number. Plain text belongs in `str`, which quotes it.
    JsonObject& raw(const char* key, const std::string& value) {
        text_ += (text_.empty() ? "" : ",") + std::string("\n") + std::string(indent_ + 2, ' ') +
                 quoted(key) + ": " + value;
        return *this;
    }
    // Whole numbers are passed as floating point too and come out without a decimal point, 12 as
    // "12".
    JsonObject& num(const char* key, double value) { return raw(key, number(value)); }
    // A missing value is written as `null`, so the key is still there for a script to find.
    JsonObject& num(const char* key, const std::optional<double>& value) {
        return raw(key, value ? number(*value) : "null");
    }
    JsonObject& str(const char* key, std::string_view value) { return raw(key, quoted(value)); }
    // The braces are added here and not stored, so this can be called at any point and more
    // members added after it.
    std::string text() const { return "{" + text_ + "\n" + std::string(indent_, ' ') + "}"; }

  private:
    int indent_;
    std::string text_;
};

const char* backgroundFromKey(bt::BackgroundFrom from) {
    switch (from) {
        case bt::BackgroundFrom::BeforeInjection:
            return "median before injection";
        case bt::BackgroundFrom::LowestOfCurve:
            return "median of the lowest 5 % analysed";
        default:
            return "given";
    }
}

// A figure of the fit and its 95 % interval as [low, high].
void estimateJson(JsonObject& o, const char* key, const bt::Estimate& e, double scale = 1) {
    // The ends are scaled first and then put in order, because a negative scale would swap them. A
    // recovered mass of 95 ± 2 g at scale 1 gives 95 and [93, 97]; a half-width that is not finite
    // makes both ends `null`.
    o.num(key, e.value * scale);
    const double low = (e.value - e.halfWidth) * scale, high = (e.value + e.halfWidth) * scale;
    o.raw((std::string(key) + "_ci95").c_str(),
          "[" + number(std::min(low, high)) + ", " + number(std::max(low, high)) + "]");
}

// Called when a fit was asked for, whether or not it succeeded. The record counts are read before
// success is tested, so `t.fit` must hold a value for a failed fit as well.
std::string fitJson(const BreakthroughRun& run, const TracerRun& t) {
    JsonObject o(6);
    const bt::TransportFit& f = *t.fit;
    o.raw("converged", t.fitted() ? "true" : "false")
        .num("records", static_cast<double>(f.records))
        .num("records_above_background", static_cast<double>(f.recordsAbove));
    // A failed fit ends here with its reason, so a script should test `converged` before it looks
    // for the other keys.
    if (!t.fitted()) return o.str("problem", t.fitProblem).text();
    const bt::Curve& c = *t.analysis.curve;
    o.num("iterations", f.iterations)
        .num("degrees_of_freedom", static_cast<double>(f.records - 5))
        .num("t_quantile", f.tQuantile);
    estimateJson(o, "mean_transit_time_s", f.meanTime());
    estimateJson(o, "variance_s2", f.variance());
    estimateJson(o, "area_unit_s", f.area());
    const bt::Estimate level = f.backgroundLevel();
    // The fitted level is relative to the moments' background, which is added back as in the
    // table, so this key compares directly with the tracer's own `background`.
    estimateJson(o, "background", {c.background.level + level.value, level.halfWidth});
    estimateJson(o, "background_drift_per_s", f.backgroundDrift());
    // No scale is passed in this block: the figures are in metres and seconds already, where the
    // table converts them to hours.
    if (run.distance) {
        const bt::TransportEstimates e = bt::transportOf(f, *run.distance);
        estimateJson(o, "mean_velocity_m_per_s", e.meanVelocity);
        estimateJson(o, "dispersion_m2_per_s", e.dispersion);
        estimateJson(o, "dispersivity_m", e.dispersivity);
        estimateJson(o, "peclet", e.peclet);
    }
    if (run.discharge && run.inPpb()) {
        const bt::Estimate mass = bt::recoveredMass(f, *run.discharge);
        estimateJson(o, "recovered_mass_g", mass);
        if (t.mass) estimateJson(o, "recovery_percent", mass, 100 / *t.mass);
    }
    o.num("rms_residual", f.rms).num("variance_explained", f.explained);
    // The moments have no interval of their own in the table; their standard errors are given
    // here, beside the verdict on whether the two methods agree.
    JsonObject errors(8);
    errors.num("mean_transit_time_s", t.momentErrors.meanTime)
        .num("variance_s2", t.momentErrors.variance)
        .num("area_unit_s", t.momentErrors.area);
    o.raw("moments_standard_errors", errors.text());
    o.raw("agrees_with_moments", t.agreement.agree() ? "true" : "false");
    // These notes are the same sentences the table prints. Their keys are absent, not `null`, when
    // there is nothing to say.
    if (const std::string note = disagreementNote(run, t); !note.empty())
        o.str("disagreement", note);
    if (const std::string note = misfitNote(run, t); !note.empty()) o.str("misfit", note);
    return o.text();
}

// Fixed words for scripts to compare with, apart from the sentences of `tailNote`, which may be
// reworded freely. A tail that returned to background is "back".
const char* tailKey(bt::TailShape shape) {
    switch (shape) {
        case bt::TailShape::Falling:
            return "falling";
        case bt::TailShape::Rising:
            return "rising";
        case bt::TailShape::Level:
            return "level";
        case bt::TailShape::Below:
            return "below";
        default:
            return "back";
    }
}

// Writes the calibration first, then the problem or the results, so a tracer that could not be
// analysed still shows how its signal was converted.
std::string tracerJson(const BreakthroughRun& run, const TracerRun& t) {
    JsonObject o(4);
    o.num("tracer", t.tracer).str("name", t.name);
    // With a model the standard is read without a test, so each tracer of such a run must have
    // one. Without a model it is optional, and the plain offset and factor are given instead.
    if (run.model) {
        const concentration::Tracer& m = run.model->tracer(t.tracer);
        JsonObject s(6);
        s.num("water_mv", t.standard->water)
            .num("standard_mv", t.standard->standard)
            .num("standard_ppb", t.standard->concentration);
        // The curve and the cross-talk exist only for a tracer the model solved; for others the
        // measured standard is all that is written.
        if (m.state == concentration::TracerState::Solved) {
            std::string points, crossTalk;
            for (const concentration::Point& p : m.curve)
                points += (points.empty() ? "" : ", ") +
                          ("[" + number(p.amount) + ", " + number(p.signal) + "]");
            for (int lamp = 0; lamp < run.model->lampCount(); ++lamp)
                crossTalk += (lamp == 0 ? "" : ", ") + number(m.crossTalk[lamp]);
            s.str("curve", m.fromDecades ? "decade points" : "standard")
                .raw("points_ppb_mv", "[" + points + "]")
                .raw("cross_talk", "[" + crossTalk + "]")
                .num("extrapolated_records",
                     static_cast<double>(
                         run.converted->extrapolated.records[static_cast<size_t>(t.tracer - 1)]));
            if (const auto& temperature = run.model->temperature())
                s.num("temperature_coefficient_per_c",
                      temperature->coefficient[static_cast<size_t>(t.tracer - 1)]);
        }
        o.raw("calibration", s.text());
    } else {
        if (t.standard) {
            JsonObject s(6);
            s.num("water_mv", t.standard->water)
                .num("standard_mv", t.standard->standard)
                .num("standard_ppb", t.standard->concentration);
            o.raw("calibration", s.text());
        }
        o.num("offset", t.conversion.offset).num("factor", t.conversion.factor);
    }
    // Everything below reads the analysed curve, so a tracer without an answer must leave here,
    // with its problem as the last key.
    if (!t.answered()) return o.str("problem", t.problem).text();
    const bt::Curve& c = *t.analysis.curve;
    // Where the moments give no variance, nor the figures made from it.
    const auto spread = [&](double value) {
        return t.momentsProblem.empty() ? std::optional(value) : std::nullopt;
    };
    // Times are in seconds after the injection. An arrival that was not seen is `null` here, where
    // the table gives an upper limit, so that a script does not take the limit for a measurement.
    // The start of the tail's odd part is `null` for a tail that came back or is still falling.
    o.num("background", c.background.level)
        .str("background_from", backgroundFromKey(c.background.from))
        .num("background_records", static_cast<double>(c.background.records))
        .num("noise", c.background.noise)
        .num("records", static_cast<double>(c.records))
        .num("usual_step_s", c.usualStep)
        .num("first_record_s", c.firstRecord)
        .num("first_arrival_s", c.arrivalUnseen ? std::optional<double>() : c.firstArrival)
        .num("peak_s", c.peakTime)
        .num("peak_above_background", c.peak)
        .num("peak_measured", c.peakMeasured)
        .num("area_unit_s", c.area)
        .num("mean_transit_time_s", c.meanTime)
        .num("variance_s2", spread(c.variance))
        .raw("cut_at_end", c.cutAtEnd() ? "true" : "false")
        .str("tail", tailKey(c.tail.shape))
        .num("tail_above_background", c.tail.level)
        .num("tail_from_s",
             c.tail.shape == bt::TailShape::Back || c.tail.shape == bt::TailShape::Falling
                 ? std::optional<double>()
                 : c.tail.from);
    // An empty list gives "[]", so both keys are present even for a curve with one peak and no
    // dips.
    const auto extremes = [](const std::vector<bt::Extreme>& list) {
        std::string text;
        for (const bt::Extreme& e : list) {
            JsonObject j(6);
            j.num("s", e.time).num("above_background", e.height);
            text += (text.empty() ? "" : ", ") + j.text();
        }
        return "[" + text + "]";
    };
    o.raw("peaks", extremes(c.peaks)).raw("dips", extremes(c.dips));
    if (run.distance) {
        const bt::Transport tr = bt::transportOf(c, *run.distance);
        o.num("mean_velocity_m_per_s", tr.meanVelocity)
            .num("peak_velocity_m_per_s", tr.peakVelocity)
            .num("dispersion_m2_per_s", spread(tr.dispersion))
            .num("dispersivity_m", spread(tr.dispersivity))
            .num("peclet", spread(tr.peclet));
    }
    if (!t.momentsProblem.empty()) o.str("moments_problem", t.momentsProblem);
    if (run.discharge && run.inPpb()) {
        const double mass = bt::recoveredMass(c, *run.discharge);
        o.num("recovered_mass_g", mass);
        // The recovery is a share of what was injected: 95 g of 100 g gives 95. Both keys are
        // absent if the tracer's mass is not known.
        if (t.mass) o.num("injected_mass_g", *t.mass).num("recovery_percent", 100 * mass / *t.mass);
    }
    if (run.fit) o.raw("fit", fitJson(run, t));
    std::string gaps;
    for (const bt::Gap& g : c.gaps) {
        JsonObject j(6);
        j.str("from", plot::timeText(g.from))
            .str("to", plot::timeText(g.to))
            .num("seconds", static_cast<double>(g.to - g.from))
            .raw("inside_curve", g.insideCurve ? "true" : "false");
        gaps += (gaps.empty() ? "" : ", ") + j.text();
    }
    return o.raw("gaps", "[" + gaps + "]").text();
}

}  // namespace report

// These four make the formatters available outside this file. The picture's labels use them, so a
// figure reads the same there as in the table.
std::string figureText(double value) { return report::figure(value); }
std::string numberText(double value) { return report::number(value); }
std::string decimalsText(double value, int decimals) { return report::fixedText(value, decimals); }
std::string durationText(double seconds) { return report::duration(seconds); }

// The same list of tracers goes to the rows and to the printing, which is what keeps cells under
// the right names. At least one tracer must have been answered, since the notes read the first.
void printTable(const BreakthroughRun& run) {
    const auto tracers = report::analysedTracers(run);
    report::printHeading(run);
    report::printRows(report::rowsOf(run, tracers), tracers, run.fit);
    report::printNotes(run, tracers);
}

// Takes all the tracers of the run, including those without an answer, which the table leaves out.
// The document is complete in memory before anything is printed.
void printJson(const BreakthroughRun& run) {
    const plot::DataFile& file = *run.file;
    report::JsonObject o(0);
    o.str("data_file", qv::pathText(run.data))
        .num("records", static_cast<double>(file.size()))
        .str("first_record", plot::timeText(file.time.front()))
        .str("last_record", plot::timeText(file.time.back()))
        .str("dates", report::orderName(file.dateOrder))
        .str("injection", plot::timeText(run.window.injection))
        .str("end", plot::timeText(run.window.end))
        .str("unit", run.unit)
        .str("converted", run.calibration ? "calibration"
                          : run.ppbPerMv  ? "ppb per mV"
                                          : "no");
    if (run.calibration) o.str("calibration_file", qv::pathText(*run.calibration));
    if (run.model) {
        const concentration::Model& m = *run.model;
        // `raw` takes text, so the truth values are spelled out here in JSON's own words.
        const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
        report::JsonObject corrected(2);
        corrected.raw("blank", "true")
            .raw("cross_talk", flag(m.crossTalk()))
            .raw("turbidity", flag(m.solvesTurbidity()))
            .raw("temperature", flag(m.temperature().has_value()));
        o.raw("corrected", corrected.text()).num("condition_number", m.condition());
        // Either the turbidity standards are given or the reason why turbidity was left out, so a
        // script finds exactly one of the two keys when there is a model.
        if (m.solvesTurbidity()) {
            std::string standards;
            for (const concentration::Point& p : m.turbidity().response[3])
                standards += (standards.empty() ? "" : ", ") + report::number(p.amount);
            o.raw("turbidity_standards_ntu", "[" + standards + "]")
                .num("turbidity_extrapolated_records",
                     static_cast<double>(run.converted->extrapolated.records[3]));
        } else {
            o.str("turbidity_left_out", concentration::turbidityLeftOutText(m));
        }
        if (const auto& t = m.temperature()) o.num("reference_temperature_c", t->reference);
    }
    if (run.picture) o.str("picture", qv::pathText(*run.picture));
    // The distance and the discharge are written even when they were not given, as `null`, so a
    // script can tell why the figures that depend on them are absent.
    o.num("distance_m", run.distance)
        .num("discharge_l_per_s", run.discharge)
        .num("injection_duration_s", run.window.duration);
    std::string tracers;
    for (const TracerRun& t : run.tracers)
        tracers += (tracers.empty() ? "\n    " : ",\n    ") + report::tracerJson(run, t);
    o.raw("tracers", "[" + tracers + "\n  ]");
    // The document is passed as an argument and not as the format, because a file name in it may
    // hold a percent sign.
    std::printf("%s\n", o.text().c_str());
}

}  // namespace cli
