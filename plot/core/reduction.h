// Reduction of a series to what a picture can show: consecutive samples that fall into one
// pixel column become at most four points — the first, the lowest, the highest and the last, in
// their order — so the line drawn through them covers the same pixels and no peak is lost.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace plot {

struct Point {
    int64_t x;
    float y;
};

enum class Keep { Finite, Positive };  // Positive: what a logarithmic axis can show

struct Window {
    double from = 0, to = 0;  // the x range drawn
    int columns = 1;          // pixel columns across it
};

// The reduced series of samples (x[i], y[i]) in their order. Samples outside the window fall
// into one column on either side, so the line still runs to the edges. Samples that `keep`
// excludes are left out.
std::vector<Point> reduce(std::span<const int64_t> x, std::span<const float> y,
                          const Window& window, Keep keep = Keep::Finite);

struct Range {
    float low = 0, high = 0;
    bool empty = true;
    void add(float v) {
        if (empty || v < low) low = v;
        if (empty || v > high) high = v;
        empty = false;
    }
};

// The lowest and highest kept value among samples inside the window's x range.
Range valueRange(std::span<const int64_t> x, std::span<const float> y, double from, double to,
                 Keep keep = Keep::Finite);

}  // namespace plot
