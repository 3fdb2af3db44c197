/*
 * Converts an instrument's lamp signals in mV to tracer concentrations in ppb and turbidity in
 * NTU, from its calibration standards. build() runs a Builder once per calibration: each tracer
 * and the turbidity get a state and a response curve, then the linear equations over the lamps are
 * inverted, one inverse per turbidity segment, and the result is either a Model or a list of
 * refusals. Model::convert takes one record through that: water off, equations solved, each
 * tracer's signal through its curve, then the temperature correction. convertFile does so for a
 * whole file, handing the segment found for one record to the next as its starting point. The text
 * functions put the same states and curves into words.
 */
#include "plot/analysis/concentration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace concentration {

namespace {

using Matrix = std::array<std::array<double, kLamps>, kLamps>;

// NTU taken for the three turbidity standards, in the calibration's order, where a standard's name
// does not read as a number (see standardTurbidities).
constexpr double kNominalTurbidity[3] = {1, 10, 100};

std::string mv(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Three significant digits. Infinity needs a word of its own because a singular set of equations
// has an infinite condition number, and that number goes into the refusals' texts.
std::string general(double value) {
    if (std::isinf(value)) return "infinite";
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// Lamps count from 0 in the code and from 1 in texts: lamp 3 is "L4".
std::string lampName(int lamp) { return "L" + std::to_string(lamp + 1); }

// The inverse of the m × m matrix `a` by Gauss-Jordan elimination with partial pivoting, and
// its determinant; nothing when a pivot is zero.
struct Inverted {
    Matrix inverse{};
    double determinant = 1;
};
std::optional<Inverted> invert(Matrix a, int m) {
    Inverted r;
    // The right-hand side starts as the identity; the row steps that turn `a` into the identity
    // turn it into the inverse.
    for (int i = 0; i < m; ++i) r.inverse[i][i] = 1;
    for (int col = 0; col < m; ++col) {
        int pivot = col;
        for (int row = col + 1; row < m; ++row)
            if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
        // Written as a negated comparison so that a NaN pivot ends here as well as a zero one.
        if (!(std::abs(a[pivot][col]) > 0)) return std::nullopt;
        if (pivot != col) {
            std::swap(a[pivot], a[col]);
            std::swap(r.inverse[pivot], r.inverse[col]);
            // Swapping two rows changes the determinant's sign. The sign matters: equations()
            // refuses turbidity standards by it.
            r.determinant = -r.determinant;
        }
        // Copied before the loop, which overwrites a[col][col] itself; `f` below is copied for the
        // same reason.
        const double p = a[col][col];
        r.determinant *= p;
        for (int k = 0; k < m; ++k) a[col][k] /= p, r.inverse[col][k] /= p;
        for (int row = 0; row < m; ++row) {
            if (row == col) continue;
            const double f = a[row][col];
            if (f == 0) continue;
            for (int k = 0; k < m; ++k) {
                a[row][k] -= f * a[col][k];
                r.inverse[row][k] -= f * r.inverse[col][k];
            }
        }
    }
    return r;
}

// The largest sum of absolute values along a row, over the leading m × m part only.
double normInf(const Matrix& a, int m) {
    double most = 0;
    for (int row = 0; row < m; ++row) {
        double sum = 0;
        for (int col = 0; col < m; ++col) sum += std::abs(a[row][col]);
        most = std::max(most, sum);
    }
    return most;
}

// The inverse of `a` and the condition number of its columns scaled to a largest entry of 1,
// so that a turbidity column in mV per NTU weighs as the tracers' ratios do.
struct Solved {
    std::optional<Inverted> inverted;
    // Stays infinite when there is no inverse, so a test against a limit rejects that case without
    // asking for `inverted` first.
    double condition = std::numeric_limits<double>::infinity();
};
Solved solve(const Matrix& a, int m) {
    Matrix scaled = a;
    std::array<double, kLamps> scale{};
    for (int col = 0; col < m; ++col) {
        for (int row = 0; row < m; ++row) scale[col] = std::max(scale[col], std::abs(a[row][col]));
        // A column of zeros can be neither scaled nor inverted: the empty result keeps its
        // infinite condition.
        if (!(scale[col] > 0)) return {};
        for (int row = 0; row < m; ++row) scaled[row][col] /= scale[col];
    }
    Solved s;
    auto inverted = invert(scaled, m);
    if (!inverted) return s;
    // Taken from the scaled matrix, before the inverse is turned back into that of `a`. A column
    // (2, 4) enters as (0.5, 1), so the number tells how alike the columns are in shape, not how
    // different their units are.
    s.condition = normInf(scaled, m) * normInf(inverted->inverse, m);
    // a = scaled · diag(scale), so a⁻¹ = diag(1 / scale) · scaled⁻¹.
    for (int row = 0; row < m; ++row)
        for (int col = 0; col < m; ++col) inverted->inverse[row][col] /= scale[row];
    // Dividing a column by its scale divided the determinant by it too, so each scale is
    // multiplied back in.
    for (int col = 0; col < m; ++col) inverted->determinant *= scale[col];
    s.inverted = inverted;
    return s;
}

}  // namespace

// Bit q of `extrapolated` stands for quantity q. The old count is tested as it is raised, so
// `first` is set on the first hit and later ones leave it alone.
void Tally::add(size_t record, unsigned extrapolated) {
    for (size_t q = 0; q < records.size(); ++q)
        if (extrapolated & (1u << q))
            if (records[q]++ == 0) first[q] = record;
}

// A stored 0 means that there is no standard. Tracer t is looked up on its own lamp t under
// standard t + 1, since standard 0 is water; a decade point for any tracer is enough as well.
bool hasTracerStandards(const qv::Calibration& cal) {
    for (size_t t = 0; t < kTracers; ++t) {
        if (cal.lamp[t][t + 1] != 0.0f) return true;
        for (const auto& row : cal.curve)
            if (row[t] != 0.0f) return true;
    }
    return false;
}

// The NTU of the turbidity standards, read from their names, which follow those of water and the
// three tracers. The whole name must be a finite number above 0: a third standard named "50" gives
// 50, but "50 NTU" leaves characters unread and gives the nominal 100.
std::array<double, 3> standardTurbidities(const qv::Calibration& cal) {
    std::array<double, 3> n{};
    for (size_t k = 0; k < 3; ++k) {
        const std::string& name = cal.standardNames[4 + k];
        double value = 0;
        const auto r = std::from_chars(name.data(), name.data() + name.size(), value);
        const bool number = r.ec == std::errc() && r.ptr == name.data() + name.size() &&
                            std::isfinite(value) && value > 0;
        n[k] = number ? value : kNominalTurbidity[k];
    }
    return n;
}

// With a single equation no other unknown shares the lamps, so there is nothing to separate.
// Turbidity counts here: one tracer solved together with it makes two.
bool Model::crossTalk() const { return lamps_.size() > 1; }

// Fills a Model step by step. The order is start, tracer for each, turbidity, equations, inverses:
// equations() picks its unknowns by the states the earlier steps set, and inverses() may run only
// when nothing was refused, since it divides by and takes logarithms of signals that the earlier
// checks have shown to rise.
struct Builder {
    const qv::Calibration& cal;
    const Options& options;
    Model m;
    std::vector<Refusal> refusals;
    int lampsOn = 4;

    // The raw mV of a standard on a lamp, both from 0: standard 0 is water, 1 to 3 the tracers, 4
    // to 6 the turbidity standards.
    float lamp(int lamp, int standard) const {
        return cal.lamp[static_cast<size_t>(lamp)][static_cast<size_t>(standard)];
    }

    void start() {
        m.lampCount_ = lampsOn;
        for (int i = 0; i < kLamps; ++i) m.water_[static_cast<size_t>(i)] = lamp(i, 0);
        m.temperature_ = options.temperature;
    }

    // Settles tracer t's state, its curve and its cross-talk. The first reason that applies wins:
    // not asked for, no lamp, no standard. Those three leave the tracer out quietly; a standard
    // that is there but cannot serve adds a refusal, which stops the whole build.
    void tracer(int t) {
        Tracer& tr = m.tracers_[static_cast<size_t>(t)];
        tr.number = t + 1;
        const std::string& named = cal.standardNames[static_cast<size_t>(t + 1)];
        tr.name = "Tracer " + std::to_string(t + 1) + (named.empty() ? "" : " (" + named + ")");
        tr.water = lamp(t, 0);
        tr.standard = lamp(t, t + 1);
        // The powers of ten that have a point for this tracer, in rising order; 0 marks an empty
        // one.
        std::vector<int> decades;
        for (int r = 0; r < qv::kDecades; ++r)
            if (cal.curve[static_cast<size_t>(r)][static_cast<size_t>(t)] != 0.0f)
                decades.push_back(r);
        if (!options.tracers[static_cast<size_t>(t)]) {
            tr.state = TracerState::NotAsked;
            return;
        }
        if (t + 1 > lampsOn) {
            tr.state = TracerState::LampOff;
            return;
        }
        if (tr.standard == 0.0f && decades.empty()) {
            tr.state = TracerState::NoStandard;
            return;
        }
        // Set ahead of the checks, so that each early return below leaves the tracer refused; only
        // the last line makes it solved.
        tr.state = TracerState::Refused;
        // The standard's rise over water on the tracer's own lamp. It is needed even when decade
        // points give the curve, because the cross-talk below is divided by it.
        const double own = static_cast<double>(tr.standard) - tr.water;
        if (!(own > 0)) {
            refuse(t, "gives " + lampName(t) + " = " + mv(tr.standard) +
                          " mV for the standard of " + tr.name +
                          ", not above the water standard's " + mv(tr.water) + " mV on that lamp");
            return;
        }
        if (!decades.empty()) {
            std::string listed;
            bool rising = true;
            for (int r : decades) {
                const double signal =
                    static_cast<double>(cal.curve[static_cast<size_t>(r)][static_cast<size_t>(t)]);
                const Point p{std::pow(10.0, r), signal - tr.water};
                // Strictly rising, and the first point above 0: equal signals would make
                // inverses() divide by log 1 = 0, and a first signal of 0 would leave no slope to
                // the origin.
                if (!(p.signal > (tr.curve.empty() ? 0.0 : tr.curve.back().signal))) rising = false;
                tr.curve.push_back(p);
                listed +=
                    (listed.empty() ? "" : ", ") + mv(signal) + " mV at " + qv::kDecadeNames[r];
            }
            if (!rising) {
                refuse(t, "gives decade points for " + tr.name +
                              " that do not rise with concentration above the water's " +
                              mv(tr.water) + " mV on " + lampName(t) + ": " + listed);
                // The points have been named in the refusal; emptied, the curve makes curveText
                // say nothing of it.
                tr.curve.clear();
                return;
            }
            tr.fromDecades = true;
        } else {
            const double c = cal.tracerConcentration;
            if (!(c > 0)) {
                refuse(t, "gives the concentration of the tracer standards as " + general(c) +
                              " ppb, and " + tr.name +
                              " has no decade point: its signals cannot be converted to ppb");
                return;
            }
            // Without decade points the standard itself is the curve's one point, which inverses()
            // takes as a straight line through the origin.
            tr.curve.push_back({c, own});
        }
        // What the tracer brings to each lamp per mV on its own. If its standard lifts its own
        // lamp from 10 to 110 mV and another from 5 to 25, that other lamp's share is 20 / 100 =
        // 0.2. This takes the share to be the same at each concentration, which keeps the
        // equations linear.
        for (int i = 0; i < lampsOn; ++i)
            tr.crossTalk[static_cast<size_t>(i)] =
                i == t ? 1.0 : (static_cast<double>(lamp(i, t + 1)) - lamp(i, 0)) / own;
        tr.state = TracerState::Solved;
    }

    // Tracer numbers count from 1 here; a refusal numbered 0 belongs to no single tracer.
    void refuse(int t, std::string text) { refusals.push_back({t + 1, std::move(text)}); }

    // Unlike a tracer's, turbidity standards that do not rise are no refusal: the state becomes
    // Unusable with its reason in `why`, and the tracers are solved without a turbidity column.
    void turbidity() {
        Turbidity& tb = m.turbidity_;
        if (!options.turbidity) {
            tb.state = TurbidityState::NotAsked;
            return;
        }
        if (lampsOn < 4) {
            tb.state = TurbidityState::NoLamp;
            return;
        }
        const std::array<double, 3> n = standardTurbidities(cal);
        // The calibration may hold the standards in any order of NTU, while the segments need them
        // rising, so their indices are sorted and the same order is used for each lamp.
        std::array<int, 3> order{0, 1, 2};
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return n[a] < n[b]; });
        for (int i = 0; i < kLamps; ++i)
            for (int k : order)
                tb.response[static_cast<size_t>(i)].push_back(
                    {n[static_cast<size_t>(k)],
                     static_cast<double>(lamp(i, 4 + k)) - static_cast<double>(lamp(i, 0))});
        const auto& l4 = tb.response[3];
        std::string listed;
        bool rising = true;
        for (size_t k = 0; k < l4.size(); ++k) {
            listed += (listed.empty() ? "" : ", ") +
                      mv(l4[k].signal + static_cast<double>(lamp(3, 0))) + " mV at " +
                      general(l4[k].amount) + " NTU";
            // After sorting, not greater means equal. Two points at one NTU would make a segment
            // of no width, whose slope in equations() divides by zero.
            if (k > 0 && !(l4[k].amount > l4[k - 1].amount)) {
                tb.state = TurbidityState::Unusable;
                tb.why = "two turbidity standards are named " + general(l4[k].amount) + " NTU";
                return;
            }
            // Only L4 has to rise from standard to standard; the other lamps may respond in any
            // way, as their response is merely subtracted. The loop goes on after a failure so
            // that the text lists each standard.
            if (!(l4[k].signal > (k == 0 ? 0.0 : l4[k - 1].signal))) rising = false;
        }
        if (!rising) {
            tb.state = TurbidityState::Unusable;
            tb.why = "the turbidity standards give " + listed + " on L4, over the water's " +
                     mv(lamp(3, 0)) + " mV: they do not rise with turbidity";
            return;
        }
        tb.state = TurbidityState::Solved;
    }

    // Each tracer solved for: what its standard gives on the first `rows` lamps of the
    // equations.
    std::string profiles(size_t rows) const {
        std::string text;
        for (int t : m.unknowns_) {
            // The turbidity's entry, -1, is no tracer.
            if (t < 0) continue;
            const Tracer& tr = m.tracers_[static_cast<size_t>(t)];
            std::string lamps;
            for (size_t row = 0; row < rows; ++row) {
                const int i = m.lamps_[row];
                lamps += (lamps.empty() ? "" : ", ") + lampName(i) + " " +
                         mv(static_cast<double>(lamp(i, t + 1)) - lamp(i, 0));
            }
            text += (text.empty() ? "" : "; ") + tr.name + " " + lamps + " mV";
        }
        return text;
    }

    // Sets up one equation per lamp and one column per unknown, and inverts them. The two lists
    // grow together, so row i is the own lamp of unknown i. Turbidity goes in last, and
    // Model::convert relies on finding it in the last row.
    void equations() {
        for (int t = 0; t < kTracers; ++t)
            if (m.tracers_[static_cast<size_t>(t)].state == TracerState::Solved) {
                m.lamps_.push_back(t);
                m.unknowns_.push_back(t);
            }
        const size_t tracers = m.unknowns_.size();
        const bool turbid = m.turbidity_.state == TurbidityState::Solved;
        if (turbid) {
            m.lamps_.push_back(3);
            m.unknowns_.push_back(-1);
        }
        const int size = static_cast<int>(m.lamps_.size());
        if (size == 0) {
            refusals.push_back({0, "gives no tracer standard and no turbidity to convert"});
            return;
        }
        // With turbidity this also fills the row of L4, the tracers' cross-talk there. The solve
        // below looks only at the leading square of the tracers' own lamps; the segments later use
        // the full height.
        Matrix tracerPart{};
        for (int row = 0; row < size; ++row)
            for (size_t col = 0; col < tracers; ++col)
                tracerPart[static_cast<size_t>(row)][col] =
                    m.tracers_[static_cast<size_t>(m.unknowns_[col])]
                        .crossTalk[static_cast<size_t>(m.lamps_[static_cast<size_t>(row)])];
        // The tracers on their own lamps first: whether they can be told apart at all.
        const Solved alone = solve(tracerPart, static_cast<int>(tracers));
        // The negated test also catches an infinite condition, so past this point `alone` holds an
        // inverse.
        if (tracers > 0 && !(alone.condition <= kConditionLimit)) {
            refusals.push_back(
                {0,
                 "gives tracer standards that cannot be told apart on the lamps (above "
                 "water: " +
                     profiles(tracers) + "): the condition number of their equations is " +
                     general(alone.condition) + ", above " + general(kConditionLimit)});
            return;
        }
        // With no tracers the determinant counts as 1, so that the quotient further down is simply
        // the turbidity's slope on L4.
        const double tracerDeterminant = tracers > 0 ? alone.inverted->determinant : 1.0;
        m.condition_ = tracers > 0 ? alone.condition : 1.0;
        if (!turbid) {
            // Without turbidity one segment without bounds or offsets serves every record, and
            // convert leaves its loop after one pass.
            m.segments_.push_back({alone.inverted->inverse, {}, -INFINITY, INFINITY});
            return;
        }
        // The turbidity response through (0, 0) and the standards: a line per segment, the first
        // and the last extended.
        const auto& l4 = m.turbidity_.response[3];
        for (size_t k = 0; k < l4.size(); ++k) {
            Matrix a = tracerPart;
            Model::Segment segment;
            // The outer segments are open, so that a record below 0 or above the highest standard
            // still finds one.
            segment.low = k == 0 ? -INFINITY : l4[k - 1].amount;
            segment.high = k + 1 == l4.size() ? INFINITY : l4[k].amount;
            for (int row = 0; row < size; ++row) {
                const auto& r =
                    m.turbidity_.response[static_cast<size_t>(m.lamps_[static_cast<size_t>(row)])];
                const Point from = k == 0 ? Point{} : r[k - 1], to = r[k];
                // The line through the segment's two ends on this lamp, as slope and value at 0
                // NTU. Standards of 1 NTU at 2 mV and 10 NTU at 29 mV give a slope of 3 and an
                // offset of 2 - 3 × 1 = -1. The offset is not proportional to the unknown, so
                // convert subtracts it before applying the inverse.
                const double slope = (to.signal - from.signal) / (to.amount - from.amount);
                a[static_cast<size_t>(row)][tracers] = slope;
                segment.offset[static_cast<size_t>(row)] = from.signal - slope * from.amount;
            }
            const Solved s = solve(a, size);
            const std::string range = (k == 0 ? std::string("0") : general(l4[k - 1].amount)) +
                                      " to " + general(l4[k].amount) + " NTU";
            if (!(s.condition <= kConditionLimit)) {
                refusals.push_back(
                    {0,
                     "gives turbidity standards that cannot be told apart from the tracers "
                     "from " +
                         range + " (above water per NTU: " + slopes(a, tracers, size) +
                         "; the tracers above water: " + profiles(m.lamps_.size()) +
                         "): the condition number of the equations is " + general(s.condition) +
                         ", above " + general(kConditionLimit),
                     true});
                return;
            }
            // The turbidity's rise on L4 beyond what its rise on the tracers' lamps, taken for
            // tracer, brings there by cross-talk: it must be positive for the record's N to be
            // one, whatever segment it lies in.
            const double rise = a[static_cast<size_t>(size - 1)][tracers];
            // The ratio of the two determinants is exactly that remaining rise. With one tracer
            // that brings 0.2 of its signal to L4, and turbidity rising 1 mV per NTU on the
            // tracer's lamp and 3 on L4, it is (1 × 3 - 1 × 0.2) / 1 = 2.8, and the text's `rise -
            // own` is the 0.2 that comes by way of the tracer.
            const double own = s.inverted->determinant / tracerDeterminant;
            if (!(own > 0)) {
                refusals.push_back(
                    {0,
                     "gives turbidity standards that rise on L4 by " + general(rise) +
                         " mV per NTU from " + range + ", no more than the " + general(rise - own) +
                         " mV per NTU that their rise on the tracers' lamps brings to L4 as "
                         "tracer cross-talk: turbidity cannot be told from the tracers",
                     true});
                return;
            }
            // The model reports the worst condition among the tracers alone and its segments.
            m.condition_ = std::max(m.condition_, s.condition);
            segment.inverse = s.inverted->inverse;
            m.segments_.push_back(segment);
        }
    }

    std::string slopes(const Matrix& a, size_t column, int size) const {
        std::string text;
        for (int row = 0; row < size; ++row)
            text += (text.empty() ? "" : ", ") + lampName(m.lamps_[static_cast<size_t>(row)]) +
                    " " + general(a[static_cast<size_t>(row)][column]);
        return text + " mV";
    }

    // Tabulates each solved tracer's curve the other way round, signal to ppb, so that ppbOf needs
    // no logarithm per record.
    void inverses() {
        for (int t = 0; t < kTracers; ++t) {
            const Tracer& tr = m.tracers_[static_cast<size_t>(t)];
            if (tr.state != TracerState::Solved) continue;
            Model::Inverse& inv = m.inverse_[static_cast<size_t>(t)];
            const auto& c = tr.curve;
            inv.firstSignal = c.front().signal;
            // ppb per mV from the origin to the first point, where a power law could not reach 0
            // or take a negative signal.
            inv.firstSlope = c.front().amount / c.front().signal;
            for (size_t i = 0; i < c.size(); ++i) {
                // The power law of the segment from point i on; the last point's is that of the
                // segment before it, or a straight line through the origin for one point alone.
                const size_t a = i + 1 < c.size() ? i : (i > 0 ? i - 1 : i);
                // Straight in log-log between two points. With 10 ppb at 20 mV and 100 ppb at 180
                // mV the exponent is log 10 / log 9 = 1.048, so 60 mV gives 10 × 3^1.048 = 31.6
                // ppb.
                const double exponent = c.size() < 2 ? 1.0
                                                     : std::log(c[a + 1].amount / c[a].amount) /
                                                           std::log(c[a + 1].signal / c[a].signal);
                inv.signal.push_back(c[i].signal);
                inv.amount.push_back(c[i].amount);
                inv.exponent.push_back(exponent);
            }
            // Above this signal a concentration comes from extending the last segment, and convert
            // marks it as extrapolated.
            m.highestSignal_[static_cast<size_t>(t)] = c.back().signal;
        }
        m.highestTurbidity_ = m.turbidity_.highest();
    }
};

// Tracers and turbidity are all gone through even after a refusal, so that one call reports what
// is wrong with each. The equations are tried only when none was refused, and the model is set
// only when they pass too.
Build build(const qv::Calibration& cal, const Options& options) {
    Builder b{cal, options, {}, {}, cal.lampCount};
    Build result;
    if (cal.lampCount < 2 || cal.lampCount > 4) {
        result.refusals.push_back({0, "gives " + std::to_string(cal.lampCount) +
                                          " as the number of lamps, where the instrument has 2 "
                                          "to 4"});
        return result;
    }
    b.start();
    for (int t = 0; t < kTracers; ++t) b.tracer(t);
    b.turbidity();
    if (b.refusals.empty()) b.equations();
    result.refusals = std::move(b.refusals);
    if (result.refusals.empty()) {
        b.inverses();
        result.model = std::move(b.m);
    }
    return result;
}

// `signal` is what the tracer alone gives on its own lamp above water, in mV. Needs a tracer that
// is solved for, whose table inverses() has filled. At or below the first point the line through
// the origin applies, so a negative signal gives a negative concentration instead of being cut to
// 0.
double Model::ppbOf(int tracer, double signal) const {
    const Inverse& inv = inverse_[static_cast<size_t>(tracer)];
    if (signal <= inv.firstSignal) return signal * inv.firstSlope;
    // Searches down for the last point below the signal. It stops at index 0 at the latest,
    // because the signal is above the first point here. A signal beyond the last point stays on
    // the last exponent.
    size_t i = inv.signal.size() - 1;
    while (signal <= inv.signal[i]) --i;
    const double ratio = signal / inv.signal[i];
    const double e = inv.exponent[i];
    return inv.amount[i] * (e == 1.0 ? ratio : std::pow(ratio, e));
}

// One record: `signals` in raw mV by lamp, `temperature` used only if the model corrects for it.
// `segment` goes in as a first guess and comes out as the segment used; it changes the work done,
// not the need to check the bounds. Needs a model with at least one segment, as build() gives.
Reading Model::convert(const std::array<double, kLamps>& signals, double temperature,
                       int& segment) const {
    const size_t size = lamps_.size();
    std::array<double, kLamps> s{};
    for (size_t row = 0; row < size; ++row) {
        const auto lamp = static_cast<size_t>(lamps_[row]);
        s[row] = signals[lamp] - static_cast<double>(water_[lamp]);
    }
    const int last = static_cast<int>(segments_.size()) - 1;
    // Any starting value will do, even one left from a model with more segments.
    int k = std::clamp(segment, 0, last);
    int step = 0;  // the direction the search went, so that it never turns back
    std::array<double, kLamps> y{};
    for (;;) {
        const Segment& g = segments_[static_cast<size_t>(k)];
        // Over all four lamps whatever the size: the matrix is zero beyond it, and loops of a
        // fixed length cost less than the branches of one that is not.
        for (size_t row = 0; row < kLamps; ++row) {
            double sum = 0;
            for (size_t col = 0; col < kLamps; ++col)
                sum += g.inverse[row][col] * (s[col] - g.offset[col]);
            y[row] = sum;
        }
        if (last == 0) break;
        // The turbidity this segment's inverse gives. If it lies outside the segment's own bounds,
        // the line used was the wrong one, and the neighbour on that side is tried.
        const double n = y[size - 1];
        if (n < g.low && k > 0 && step <= 0)
            --k, step = -1;
        else if (n > g.high && k < last && step >= 0)
            ++k, step = 1;
        else
            break;
    }
    // Handed back for the next record, whose turbidity is likely to lie in the same segment.
    segment = k;
    Reading r;
    for (size_t col = 0; col < size; ++col) {
        const int t = unknowns_[col];
        if (t < 0) {
            r.ntu = y[col];
            if (r.ntu > highestTurbidity_) r.extrapolated |= kTurbidityBit;
            continue;
        }
        const auto tracer = static_cast<size_t>(t);
        // y[col] is still a signal in mV, now free of water, cross-talk and turbidity; the curve
        // turns it into ppb.
        double c = ppbOf(t, y[col]);
        if (y[col] > highestSignal_[tracer]) r.extrapolated |= 1u << tracer;
        if (temperature_) {
            const double n = temperature_->coefficient[tracer];
            // Brings the concentration to the reference temperature. With a coefficient of 0.02
            // per °C and water 5 °C above the reference the factor is exp(0.1) = 1.105. A
            // coefficient of 0 skips this, so such a tracer does not depend on the temperature
            // being a number.
            if (n != 0) c *= std::exp(n * (temperature - temperature_->reference));
        }
        r.ppb[tracer] = c;
    }
    return r;
}

// From 1000 ppb on in ppm: 2500 gives "2.5 ppm".
std::string amountText(double ppb) {
    return ppb >= 1000 ? general(ppb / 1000) + " ppm" : general(ppb) + " ppb";
}

namespace {

// Joins items as a sentence does: "a", "a and b", "a, b and c"; nothing for an empty list.
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

}  // namespace

// Why a tracer, numbered from 1, has no concentration; empty when it is solved for, so a caller
// can test the text itself.
std::string leftOutText(const Model& model, int tracer) {
    const Tracer& t = model.tracer(tracer);
    const std::string lamp = lampName(tracer - 1);
    switch (t.state) {
        case TracerState::NotAsked:
            return t.name + " is left out, as asked";
        case TracerState::LampOff:
            return t.name + " is left out: the calibration file gives " +
                   std::to_string(model.lampCount()) + " lamps, and its lamp is " + lamp;
        case TracerState::NoStandard:
            return t.name + " is left out: the calibration file holds no standard for it (" +
                   mv(t.standard) + " mV on " + lamp + ") and no decade point";
        case TracerState::Refused:
            return t.name + " is left out: its calibration cannot serve";
        default:
            return {};
    }
}

// The counterpart for turbidity, empty when it is solved for. An Unusable state brings the reason
// that Builder::turbidity wrote.
std::string turbidityLeftOutText(const Model& model) {
    const Turbidity& t = model.turbidity();
    switch (t.state) {
        case TurbidityState::NotAsked:
            return "turbidity is not taken out, as asked";
        case TurbidityState::NoLamp:
            return "turbidity is not taken out: the calibration file gives " +
                   std::to_string(model.lampCount()) + " lamps, and turbidity's is L4";
        case TurbidityState::Unusable:
            return "turbidity is not taken out: " + t.why;
        default:
            return {};
    }
}

// Follows the cases of Builder::inverses: one point means a line through the origin, more mean
// power laws between them. Empty for a tracer without a curve.
std::string curveText(const Tracer& tracer) {
    if (tracer.curve.empty()) return {};
    if (!tracer.fromDecades)
        return "its standard of " + amountText(tracer.curve.front().amount) +
               " alone, a straight line through the origin";
    if (tracer.curve.size() == 1)
        return "its decade point of " + amountText(tracer.curve.front().amount) +
               " alone, a straight line through the origin";
    return std::to_string(tracer.curve.size()) + " decade points from " +
           amountText(tracer.curve.front().amount) + " to " +
           amountText(tracer.curve.back().amount) + ", straight in log-log between them";
}

// Names the corrections that this model really makes. The water blank is in each, so the list is
// never empty; a temperature coefficient of 0 is left out, as convert skips it, and so is that of
// a tracer not solved for.
std::string correctionsText(const Model& model) {
    std::vector<std::string> out{"the water blank"};
    if (model.crossTalk()) out.push_back("the cross-talk of each tracer on the other lamps");
    if (model.solvesTurbidity()) {
        std::vector<std::string> standards;
        for (const Point& p : model.turbidity().response[3]) standards.push_back(general(p.amount));
        out.push_back("turbidity (standards of " + listed(standards) + " NTU)");
    }
    if (const auto& t = model.temperature()) {
        std::vector<std::string> coefficients;
        for (int n = 1; n <= kTracers; ++n)
            if (model.solves(n) && t->coefficient[static_cast<size_t>(n - 1)] != 0)
                coefficients.push_back("n" + std::to_string(n) + " = " +
                                       general(t->coefficient[static_cast<size_t>(n - 1)]));
        if (!coefficients.empty())
            out.push_back("temperature to " + general(t->reference) + " °C (" +
                          listed(coefficients) + " per °C)");
    }
    return listed(out);
}

namespace {

// A value as the file writes it, two decimals, from the float it was read into.
double asWritten(float value) { return std::round(static_cast<double>(value) * 100) / 100; }

}  // namespace

// Starts from a copy of the file, so columns other than the three tracers and turbidity stay as
// they were. The signals are read from the original while the copy is overwritten.
ConvertedFile convertFile(const plot::DataFile& file, const Model& model) {
    ConvertedFile out{file, {}};
    out.file.signalUnit = "ppb";
    using plot::Column;
    constexpr Column kSignals[kLamps] = {Column::Tracer1, Column::Tracer2, Column::Tracer3,
                                         Column::Turbidity};
    // Kept across the records, so that each search starts where the last one ended.
    int segment = 0;
    const plot::Series& temperature = file[Column::Temperature];
    for (size_t i = 0; i < file.size(); ++i) {
        std::array<double, kLamps> s;
        // The lamps in the order of the model, L4 being the turbidity column. Each value is put
        // back to its two decimals first: a float read from 12.34 is a little off it, and the
        // differences and curves should start from the written number.
        for (int lamp = 0; lamp < kLamps; ++lamp)
            s[static_cast<size_t>(lamp)] = asWritten(file[kSignals[lamp]][i]);
        const Reading r = model.convert(s, asWritten(temperature[i]), segment);
        for (int t = 0; t < kTracers; ++t)
            out.file.values[static_cast<size_t>(t)][i] =
                static_cast<float>(r.ppb[static_cast<size_t>(t)]);
        out.file.values[static_cast<size_t>(Column::Turbidity)][i] = static_cast<float>(r.ntu);
        out.extrapolated.add(i, r.extrapolated);
    }
    return out;
}

}  // namespace concentration
