/*
 * Reads and writes the airfoil DAT text format. Parsing splits the bytes into lines, takes the
 * first as the name and collects (x, y) rows from the rest. counted_layout_points then decides
 * from the first row whether the rows hold two counted blocks, and scale_into_chord_units divides
 * by the largest |x| above 1.5 and checks the x range. read_checked_airfoil_dat runs the HTML
 * check before parsing and adds the numeric-name test; format_fixed and format_standard_dat write
 * the ten-decimal standard form.
 */
#include "airfoil/dat_format.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/errors.hpp"
#include "common/float_text.hpp"

namespace kelvane::airfoil {
namespace {

// Line boundaries of ISO-8859-1 text besides CR LF: LF, CR, VT, FF, FS, GS, RS and NEL.
bool is_line_break(unsigned char c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
         c == 0x1E || c == 0x85;
}

// White space of ISO-8859-1 text.
bool is_space(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!is_line_break(c)) continue;
    lines.push_back(text.substr(start, i - start));
    // A CR directly followed by LF makes one break, so CR LF yields no empty line; LF CR is two
    // breaks with an empty line between them.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last break is one more line. A break at the very end adds no line, and empty
  // text gives no lines at all.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The tokens of a line, commas counting as blanks.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  // Commas separate like blanks, so a decimal comma splits "0,5" into 0 and 5.
  auto separator = [](char c) { return c == ',' || is_space(static_cast<unsigned char>(c)); };
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && separator(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !separator(line[i])) ++i;
    // Runs of separators produce no empty tokens.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<double> number_value(std::string_view token) {
  if (!is_number_token(token)) return std::nullopt;
  return parse_python_float(token);
}

// The coordinate rows of the lines after the name line: the first two tokens of every line
// on which both are numbers.
Contour coordinate_rows(const std::vector<std::string_view>& lines) {
  Contour rows;
  // Index 0 is the name line and is never read as coordinates, even when it holds numbers.
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = trim(lines[i]);
    if (line.empty()) continue;
    const std::vector<std::string_view> parts = tokens(line);
    // Lines with fewer than two tokens, or with a non-numeric first or second token, are skipped.
    // Tokens after the second are ignored, as in "1.0 0.0 extra".
    if (parts.size() < 2) continue;
    const std::optional<double> x = number_value(parts[0]);
    if (!x) continue;
    const std::optional<double> y = number_value(parts[1]);
    if (!y) continue;
    rows.push_back({*x, *y});
  }
  return rows;
}

// The nearest whole number, halves to even, as the host's round() gives it for a float.
double round_count(double value) {
  if (std::isnan(value)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(value)) throw OverflowError("cannot convert float infinity to integer");
  // nearbyint rounds in the current rounding mode, which by default sends halves to even: 2.5
  // gives 2.
  return std::nearbyint(value);
}

// The points of the counted layout when the first row announces two blocks that the rows
// hold; nothing when the rows are in the plain layout.
std::optional<Contour> counted_layout_points(const Contour& rows) {
  // The first row is converted even in a plain file, so NaN or infinity there throws before any
  // layout is chosen.
  const double upper_count = round_count(rows[0].x);
  const double lower_count = round_count(rows[0].y);
  // Both values must be whole within 1e-8 and at least 2, and the rows must hold the count row
  // plus both blocks: for "61 61" that is 123 rows. "2.5 3" fails, because 2.5 rounds to 2 and
  // differs from it by 0.5.
  const bool counted = upper_count >= 2 && lower_count >= 2 &&
                       std::fabs(rows[0].x - upper_count) < 1.0e-8 &&
                       std::fabs(rows[0].y - lower_count) < 1.0e-8 &&
                       static_cast<double>(rows.size()) >= 1 + upper_count + lower_count;
  if (!counted) return std::nullopt;
  const size_t upper = static_cast<size_t>(upper_count);
  const size_t lower = static_cast<size_t>(lower_count);
  Contour points;
  // The upper block is taken in reverse, ending at rows[1]. The lower block's first row,
  // rows[upper + 1], repeats the leading edge and is skipped. With 61 and 61 this gives 61 + 60 =
  // 121 points.
  points.reserve(upper + lower - 1);
  for (size_t i = upper; i >= 1; --i) points.push_back(rows[i]);
  for (size_t i = upper + 2; i <= upper + lower; ++i) points.push_back(rows[i]);
  return points;
}

// Reduction that turns NaN as soon as one value is NaN, as array reductions do.
template <typename Pick>
double reduce_x(const Contour& points, Pick pick) {
  // Seeding with the first picked value keeps the result right for negated picks. points always
  // has at least three entries here: four plain rows, or 2 + 2 - 1 counted points.
  double result = pick(points[0].x);
  for (const Point& p : points) {
    const double v = pick(p.x);
    if (std::isnan(v)) return v;
    if (v > result) result = v;
  }
  return result;
}

void scale_into_chord_units(Contour& points) {
  const double x_extent = reduce_x(points, [](double x) { return std::fabs(x); });
  // A NaN extent fails both comparisons, so nothing is scaled; the range check below passes too,
  // because max_x and min_x are then NaN.
  if (x_extent <= 0.0) throw ValueError("Downloaded airfoil x-coordinates have zero extent.");
  // x and y share the factor, so the shape is kept: with extent 150, an x of 50 becomes 1/3.
  if (x_extent > 1.5) {
    for (Point& p : points) {
      p.x = p.x / x_extent;
      p.y = p.y / x_extent;
    }
  }
  const double max_x = reduce_x(points, [](double x) { return x; });
  // The smallest x is taken as the negated largest -x, so that a NaN still propagates.
  const double min_x = -reduce_x(points, [](double x) { return -x; });
  // The limits leave 0.1 chord of margin on each side. An x of 1.2 is refused, because extents up
  // to 1.5 are not rescaled.
  if (min_x < -0.1 || max_x > 1.1) {
    throw ValueError(
        "Downloaded airfoil x-coordinates are outside the expected normalized range: [" +
        format_fixed(min_x, 4) + ", " + format_fixed(max_x, 4) + "]");
  }
}

}  // namespace

bool is_valid_airfoil_dat_content(std::string_view content) {
  if (content.empty()) return false;
  // Only the first 300 bytes are searched, so a marker must lie wholly inside them. Only ASCII
  // capitals are lowered, which makes the match case-insensitive and leaves other bytes as they
  // are.
  std::string head(content.substr(0, 300));
  for (char& c : head) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return head.find("<html") == std::string::npos && head.find("<!doctype") == std::string::npos;
}

bool is_number_token(std::string_view token) {
  if (token.empty()) return false;
  // The host's float() ignores surrounding white space; a token has none.
  if (is_space(static_cast<unsigned char>(token.front())) ||
      is_space(static_cast<unsigned char>(token.back()))) {
    return false;
  }
  return parse_python_float(token).has_value();
}

bool is_numeric_name(std::string_view name) {
  const std::vector<std::string_view> parts = tokens(name);
  // A name of separators only has no tokens and is not numeric.
  if (parts.empty()) return false;
  for (std::string_view part : parts) {
    if (!is_number_token(part)) return false;
  }
  return true;
}

AirfoilDat parse_airfoil_dat_content(std::string_view content) {
  const std::vector<std::string_view> lines = split_lines(content);
  if (lines.empty()) throw ValueError("Downloaded airfoil content is empty.");
  AirfoilDat dat;
  dat.header = std::string(trim(lines[0]));
  if (dat.header.empty()) dat.header = "AIRFOIL";
  Contour rows = coordinate_rows(lines);
  // Four rows are required before the layout check, which reads rows[0].
  if (rows.size() < 4) {
    throw ValueError("Downloaded airfoil file does not contain enough coordinate rows.");
  }
  std::optional<Contour> counted = counted_layout_points(rows);
  dat.points = counted ? std::move(*counted) : std::move(rows);
  scale_into_chord_units(dat.points);
  return dat;
}

std::string format_fixed(double value, int decimals) {
  // NaN and infinity are spelled out here, so a sign that printf might print for NaN never
  // appears.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The first snprintf only measures. The buffer gets one extra byte for the NUL that the second
  // call writes, and pop_back removes it.
  const int size = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  text.pop_back();
  return text;
}

std::string format_standard_dat(std::string_view name_line, const Contour& points) {
  // The name line is copied as given, with no trimming or re-encoding.
  std::string text(name_line);
  text += '\n';
  for (const Point& p : points) {
    text += format_fixed(p.x, 10);
    text += ' ';
    text += format_fixed(p.y, 10);
    text += '\n';
  }
  return text;
}

CheckedAirfoilDat read_checked_airfoil_dat(std::string_view content,
                                           std::string_view display_path) {
  // The HTML check runs before parsing, so a web page is reported with its path instead of a
  // parser error.
  if (!is_valid_airfoil_dat_content(content)) {
    throw ValueError("Airfoil file contains invalid content: " + std::string(display_path));
  }
  CheckedAirfoilDat checked;
  checked.dat = parse_airfoil_dat_content(content);
  checked.numeric_name = is_numeric_name(checked.dat.header);
  return checked;
}

std::string unchanged_dat_note(std::string_view target_text) {
  return "already has " + std::string(target_text) + " points";
}

std::string rewritten_dat_note(bool same_count, size_t original_count,
                               std::string_view target_text) {
  if (same_count) return "fixed numeric header";
  return "resampled from " + std::to_string(original_count) + " to " + std::string(target_text) +
         " points";
}

}  // namespace kelvane::airfoil
