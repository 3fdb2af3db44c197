// The breakthrough analysis on whatever the data-file reader makes of the input: each tracer
// column from the time of a record in the input, converted as a calibration would, gives a
// curve whose figures are finite and consistent, or a named problem; and a typed time reads
// back as the text it was typed as; the transport fit of each curve says why it gives nothing or
// gives positive figures with their intervals.
#include <algorithm>
#include <cmath>

#include "fuzz/fuzz_support.h"
#include "plot/analysis/breakthrough.h"
#include "plot/analysis/transport_fit.h"
#include "plot/core/datafile_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::bytesOf(data, size);
    if (const auto typed = plot::timeOfText(text))
        fuzz::expect(plot::timeOfText(plot::timeText(*typed)) == typed, "a time not read back");
    const plot::DataFile file = plot::parseDataFile(text);
    if (file.size() == 0) return 0;
    // Where the records go back in time, the analysis takes those before.
    const auto back = std::adjacent_find(file.time.begin(), file.time.end(),
                                         [](int64_t a, int64_t b) { return b < a; });
    const size_t records =
        static_cast<size_t>(back - file.time.begin()) + (back == file.time.end() ? 0 : 1);
    fuzz::expect(breakthrough::firstBackstep(file.time).has_value() == (back != file.time.end()),
                 "a step back not found, or found where there is none");
    const std::span time = std::span(file.time).first(records);
    const breakthrough::Window window{time[records / 3], time.back()};
    for (int c = 0; c < 3; ++c) {
        const auto signal = std::span(file.values[static_cast<size_t>(c)]).first(records);
        breakthrough::CurveRecords records;
        const auto a =
            breakthrough::analyse(time, signal, {10.0 * c, 0.5 + c}, window,
                                  c == 2 ? std::optional(1.5) : std::nullopt, 0.01, &records);
        const bool varianceOnly = a.problem == breakthrough::Problem::NoVariance ||
                                  a.problem == breakthrough::Problem::LongInjection;
        fuzz::expect(
            (a.problem == breakthrough::Problem::None || varianceOnly) == a.curve.has_value(),
            "a curve and a problem, or neither");
        if (!a.curve) continue;
        const breakthrough::Curve& k = *a.curve;
        fuzz::expect(k.area > 0 && (varianceOnly || k.variance > 0) && std::isfinite(k.meanTime),
                     "a curve without area, variance or mean");
        fuzz::expect(k.firstArrival >= 0 && k.peakTime >= k.firstArrival,
                     "a peak before the first arrival");
        fuzz::expect(k.background.noise >= 0.01 * 0.5, "noise below the file's step");
        fuzz::expect(!k.peaks.empty() && k.dips.size() + 1 == k.peaks.size(),
                     "peaks without a dip between each two");
        fuzz::expect(
            k.tail.from >= 0 && k.tail.from <= static_cast<double>(time.back() - window.injection),
            "a tail's time outside the records analysed");
        // Where the moments give no variance, no dispersion is made of it.
        const auto t = breakthrough::transportOf(k, 1000);
        fuzz::expect(varianceOnly || !(t.dispersion < 0), "a negative dispersion");
        // The fit either says why it gives nothing, or gives finite figures with intervals.
        const breakthrough::TransportFit fit = breakthrough::fitTransport(records, k);
        if (fit.problem != breakthrough::FitProblem::None) continue;
        const auto e = breakthrough::transportOf(fit, 1000);
        for (const breakthrough::Estimate& f :
             {fit.meanTime(), fit.variance(), fit.area(), e.dispersion, e.peclet})
            fuzz::expect(std::isfinite(f.value) && f.value > 0 && f.halfWidth >= 0,
                         "a fitted figure that is no positive number, or its interval none");
        fuzz::expect(std::isfinite(fit.rms) && std::isfinite(fit.tQuantile),
                     "a fit without its residual or its quantile");
    }
    return 0;
}
