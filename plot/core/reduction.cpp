/*
 * Thins a series in one pass, gathering neighbouring samples of the same pixel column into a Run
 * and emitting its points when the column changes. Only indices are held, so x and y are read
 * again on emission. valueRange applies the same test of kept values, but takes only samples
 * inside the range.
 */
#include "plot/core/reduction.h"

#include <cmath>

namespace plot {

namespace {

bool kept(float v, Keep keep) {
    return keep == Keep::Positive ? v > 0 && std::isfinite(v) : std::isfinite(v);
}

// First, lowest, highest and last sample of one run, each emitted once and in index order.
struct Run {
    size_t first = 0, low = 0, high = 0, last = 0;
    bool open = false;

    void start(size_t i) {
        first = low = high = last = i;
        open = true;
    }
    void add(size_t i, std::span<const float> y) {
        if (y[i] < y[low]) low = i;
        if (y[i] > y[high]) high = i;
        last = i;
    }
    void emit(std::span<const int64_t> x, std::span<const float> y, std::vector<Point>& out) const {
        size_t picks[4] = {first, low, high, last};
        // With these two in order all four indices ascend, so equal ones are neighbours and one
        // comparison drops repeats.
        if (picks[1] > picks[2]) std::swap(picks[1], picks[2]);
        size_t previous = SIZE_MAX;
        for (size_t i : picks) {
            if (i == previous) continue;
            out.push_back({x[i], y[i]});
            previous = i;
        }
    }
};

}  // namespace

std::vector<Point> reduce(std::span<const int64_t> x, std::span<const float> y, const Window& w,
                          Keep keep) {
    std::vector<Point> out;
    const size_t n = std::min(x.size(), y.size());
    const double span = w.to - w.from;
    // An empty or reversed window gives scale 0, which puts every kept sample into column 0.
    const double scale = span > 0 ? w.columns / span : 0;
    Run run;
    long column = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!kept(y[i], keep)) continue;
        const double at = (static_cast<double>(x[i]) - w.from) * scale;
        // The bounds are tested before the cast, so far-off times cannot overflow it. For a window
        // of 0 to 100 over 50 columns, x = 99 falls into column 49 and x = 100 already into the
        // right-hand outside column.
        const long c = at < 0 ? -1 : at >= w.columns ? w.columns : static_cast<long>(at);
        if (run.open && c == column) {
            run.add(i, y);
            continue;
        }
        if (run.open) run.emit(x, y, out);
        run.start(i);
        column = c;
    }
    if (run.open) run.emit(x, y, out);
    return out;
}

Range valueRange(std::span<const int64_t> x, std::span<const float> y, double from, double to,
                 Keep keep) {
    Range r;
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i)
        if (x[i] >= from && x[i] <= to && kept(y[i], keep)) r.add(y[i]);
    return r;
}

}  // namespace plot
