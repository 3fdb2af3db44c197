// The ".ppb" file: a data file's layout with the tracer columns in ppb and the turbidity column in
// NTU, so that every tool reads it as it reads a data file (thinout by columns 1 to 15, the plot,
// thin and breakthrough by fields). Three header lines, the title saying "Signals in ppb"; per
// record the number, time and R flag as they were, the four converted values in the widths of
// the signals they replace (7, 10, 10, 10) with three decimals where the width keeps a blank
// before the value, fewer where it does not, and the rest of the line as it was. CR LF ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plot/analysis/concentration.h"

namespace ppb {

inline constexpr int kDecimals = 3;

// The title of the .ppb file from a data file's first line: "Signals in mV" becomes "Signals in
// ppb", and a title that names no unit gets it at its end. Nothing when the title names another
// unit than mV, which it gives in `unit`.
std::optional<std::string> titleOf(std::string_view title, std::string* unit = nullptr);

// A value in a field of `width` characters, right-aligned: three decimals where it leaves a blank
// before the value (`first`: the field after the R flag, whose blank stands before it), fewer
// where it does not, and none and one blank before it, wider than the field, where nothing fits.
void appendField(std::string& out, double value, int width, bool first);

// Where an extrapolated quantity first stands.
struct Place {
    int64_t line = 0;  // counted from 1 at the file's first line
    std::string time;  // the record's time as the file writes it
};

struct Outcome {
    bool header = false;                   // the three header lines were there
    std::optional<std::string> otherUnit;  // the title names this unit, not mV: nothing written
    size_t records = 0;
    int64_t unreadable = 0;
    std::vector<int64_t> unreadableLines;  // the first few, kUnreadableLinesKept at most
    concentration::Tally extrapolated;
    std::array<Place, concentration::kTracers + 1> firstExtrapolated{};
    double lowestTemperature = 0, highestTemperature = 0;  // over the records converted
};

// A data file to its .ppb file, line by line: each line of the data file (without its line end)
// in, its converted line (with CR LF) appended to `out`. Lines after the header that are no
// record are left out and counted, as the reader leaves them out. After a title that names
// another unit than mV, nothing more is written.
class Converter {
  public:
    explicit Converter(const concentration::Model& model) : model_(model) {}
    void line(std::string_view line, std::string& out);
    const Outcome& outcome() const { return o_; }

  private:
    const concentration::Model& model_;
    Outcome o_;
    int64_t number_ = 0;
    int segment_ = 0;
    std::optional<plot::Layout> layout_;
};

// The whole text of a data file through a Converter, appended to `out`.
Outcome convertText(std::string_view text, const concentration::Model& model, std::string& out);

}  // namespace ppb
