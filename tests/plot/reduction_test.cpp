// The reduction keeps every extreme: for each pixel column, the highest and lowest point drawn
// are the highest and lowest sample, however many samples share the column.
#include "plot/core/reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace {

// Each table case builds a series, reduces it for a window, and sorts both the acceptable samples
// and the returned points into pixel columns, whose lowest and highest values must agree. The
// samples are grouped directly from the input, so the expectation does not depend on the
// reduction's own result. Two further tests check the number and time order of the points, and the
// value range of a part of the series.
struct Series {
    std::vector<int64_t> x;
    std::vector<float> y;
};

// `n` samples one second apart at a level with a small ripple.
Series flat(size_t n, float level = 100) {
    Series s;
    for (size_t i = 0; i < n; ++i) {
        s.x.push_back(static_cast<int64_t>(i));
        s.y.push_back(level + static_cast<float>(i % 3) * 0.25f);
    }
    return s;
}

// Takes the series by value and returns it, so calls nest to set several samples. `at` is an index
// and must be below the series' size.
Series withSpike(Series s, size_t at, float value) {
    s.y[at] = value;
    return s;
}

// Truncates to a column, with one bucket on either side: -1 for times before the window and
// `w.columns` for times at or past its end. With 800 columns over 0 to 119999, second 149 gives
// 0.99 and falls in column 0, while second 150 gives 1.00001 and opens column 1. The window must
// not have zero length, as its length is the divisor.
long columnOf(int64_t x, const plot::Window& w) {
    const double at = (static_cast<double>(x) - w.from) * w.columns / (w.to - w.from);
    return at < 0 ? -1 : at >= w.columns ? w.columns : static_cast<long>(at);
}

// Per pixel column, the range of the samples or points that fall into it.
template <class Each>
std::map<long, plot::Range> rangesByColumn(const plot::Window& w, size_t n, Each each) {
    std::map<long, plot::Range> ranges;
    for (size_t i = 0; i < n; ++i) {
        const auto [x, y] = each(i);
        // Indexing creates a range on first use, so a column without samples has no entry and the
        // map's size counts the occupied columns.
        ranges[columnOf(x, w)].add(y);
    }
    return ranges;
}

struct Case {
    const char* name;
    Series series;
    plot::Window window;
    plot::Keep keep = plot::Keep::Finite;
    std::vector<std::pair<int64_t, float>> mustKeep;  // samples that must be drawn
};

std::vector<Case> cases() {
    const size_t big = 120000;
    const plot::Window full{0, big - 1, 800};
    Series backwards = withSpike(flat(1000), 700, 900);
    // Samples 500 to 999 move to seconds 100 to 599, so the times step back once and 100 to 499
    // occur twice. The peak at index 700 lands on second 300, which an ordinary sample of 100
    // shares.
    for (size_t i = 500; i < 1000; ++i) backwards.x[i] -= 400;  // the clock set back
    Series gaps = withSpike(flat(1000), 10, 500);
    // Seconds 10, 11 and 12 all fall in column 1 of the 100 used below, so the peak of 500 must
    // survive beside both values that are left out.
    gaps.y[11] = std::numeric_limits<float>::quiet_NaN();
    gaps.y[12] = std::numeric_limits<float>::infinity();
    return {
        {"peak at the first sample", withSpike(flat(big), 0, 5000), full, {}, {{0, 5000}}},
        {"peak at the last sample",
         withSpike(flat(big), big - 1, 5000),
         full,
         {},
         {{big - 1, 5000}}},
        {"peak in the middle", withSpike(flat(big), 60001, 5000), full, {}, {{60001, 5000}}},
        {"dip in the middle", withSpike(flat(big), 77777, -40), full, {}, {{77777, -40}}},
        {"peak on a column boundary", withSpike(flat(big), 150, 5000), full, {}, {{150, 5000}}},
        {"peak and dip in one column",
         withSpike(withSpike(flat(big), 300, 900), 301, -900),
         full,
         {},
         {{300, 900}, {301, -900}}},
        {"fewer samples than columns", withSpike(flat(50), 20, 7), {0, 49, 800}, {}, {{20, 7}}},
        {"zoomed in, peak inside",
         withSpike(flat(big), 5000, 900),
         {4000, 6000, 300},
         {},
         {{5000, 900}}},
        {"zoomed in, peak outside", withSpike(flat(big), 100, 900), {4000, 6000, 300}, {}, {}},
        {"clock set back", backwards, {0, 599, 100}, {}, {{300, 900}}},
        {"not-a-number and infinity left out", gaps, {0, 999, 100}, {}, {{10, 500}}},
        {"logarithmic: dips to zero and below left out",
         withSpike(withSpike(withSpike(flat(big), 10, 0), 20, -5), 30, 8000),
         full,
         plot::Keep::Positive,
         {{30, 8000}}},
    };
}

TEST(plotReduction, EveryColumnKeepsItsHighestAndLowestSample) {
    for (const auto& c : cases()) {
        const auto& s = c.series;
        const auto points = plot::reduce(s.x, s.y, c.window, c.keep);
        const auto keep = [&](float v) {
            return c.keep == plot::Keep::Positive ? v > 0 && std::isfinite(v) : std::isfinite(v);
        };
        // Indices are kept rather than values, so each time stays paired with its sample once the
        // rejected ones are gone.
        std::vector<size_t> kept;
        for (size_t i = 0; i < s.x.size(); ++i)
            if (keep(s.y[i])) kept.push_back(i);
        const auto want = rangesByColumn(c.window, kept.size(), [&](size_t k) {
            return std::pair{s.x[kept[k]], s.y[kept[k]]};
        });
        const auto got = rangesByColumn(c.window, points.size(), [&](size_t k) {
            return std::pair{points[k].x, points[k].y};
        });
        // Equal sizes, together with finding each wanted column below, mean both sides occupy the
        // same columns. This includes the two outer buckets: a peak outside the zoom still has to
        // appear in the range of its side.
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (const auto& [column, range] : want) {
            // Exact comparison works because the points must carry original samples, not averages
            // or interpolated values.
            EXPECT_EQ(got.at(column).low, range.low) << c.name << ", column " << column;
            EXPECT_EQ(got.at(column).high, range.high) << c.name << ", column " << column;
        }
        // A column's range holds no times, so this also checks that the extreme is drawn at its
        // own moment.
        for (const auto& [x, y] : c.mustKeep) {
            const bool found = std::any_of(points.begin(), points.end(), [&](const plot::Point& p) {
                return p.x == x && p.y == y;
            });
            EXPECT_TRUE(found) << c.name << ": sample at " << x << " lost";
        }
        for (const auto& p : points) EXPECT_TRUE(keep(p.y)) << c.name;
    }
}

TEST(plotReduction, AFullCardShrinksToAFewPointsPerColumnInTimeOrder) {
    const Series s = withSpike(flat(120000), 4242, 3000);
    const plot::Window w{0, 119999, 1000};
    const auto points = plot::reduce(s.x, s.y, w);
    // At most four points for each of the 1000 columns and the two buckets beside the window: 4008
    // points from 120000 samples.
    EXPECT_LE(points.size(), 4u * (1000 + 2));
    EXPECT_TRUE(
        std::is_sorted(points.begin(), points.end(),
                       [](const plot::Point& a, const plot::Point& b) { return a.x < b.x; }));
}

TEST(plotReduction, ValueRangeCountsOnlyTheWindow) {
    const Series s = withSpike(withSpike(flat(100), 5, 900), 50, -3);
    const auto r = plot::valueRange(s.x, s.y, 40, 60);
    EXPECT_FALSE(r.empty);
    EXPECT_EQ(r.low, -3);
    // The ripple's top, 100.5, comes from indices such as 41; the 900 at index 5 lies before the
    // window and must not count.
    EXPECT_EQ(r.high, 100.5f);
    EXPECT_TRUE(plot::valueRange(s.x, s.y, 200, 300).empty);
}

}  // namespace
