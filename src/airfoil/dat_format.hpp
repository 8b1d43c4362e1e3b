// The airfoil DAT text format: a name line followed by (x, y) coordinate rows, read in the
// plain or the counted layout, and written in one standard form.
//
// Content is handled as bytes, each byte one ISO-8859-1 character; names keep those bytes.
#pragma once

#include <string>
#include <string_view>

#include "numerics/contour.hpp"

namespace kelvane::airfoil {

using numerics::Contour;
using numerics::Point;

// False for empty content and for content whose first 300 bytes hold "<html" or
// "<!doctype" in any letter case; true otherwise.
bool is_valid_airfoil_dat_content(std::string_view content);

// Whether `token` is a number token: an optional sign and a decimal numeral (single
// underscores allowed between digits, optional exponent) or nan, inf, infinity in any case,
// with nothing before or after it.
bool is_number_token(std::string_view token);

// Whether a name consists of number tokens only (commas count as blanks); a name without
// any token is not numeric.
bool is_numeric_name(std::string_view name);

// A parsed DAT file: the trimmed first line ("AIRFOIL" when it is blank) and the contour,
// scaled into chord units when its largest absolute x exceeds 1.5.
struct AirfoilDat {
  std::string header;
  Contour points;
};

// Parses the bytes of a DAT file. Throws ValueError "Downloaded airfoil content is empty.",
// "Downloaded airfoil file does not contain enough coordinate rows.", "Downloaded airfoil
// x-coordinates have zero extent." or "Downloaded airfoil x-coordinates are outside the
// expected normalized range: [<min>, <max>]"; a first coordinate row holding NaN throws
// ValueError "cannot convert float NaN to integer", one holding an infinity OverflowError
// "cannot convert float infinity to integer".
AirfoilDat parse_airfoil_dat_content(std::string_view content);

// `value` in fixed-point notation with `decimals` digits after the point, as the host's
// format(value, '.Nf') writes it ("-0.0000000000" for a negative value that rounds to zero,
// "nan", "inf", "-inf").
std::string format_fixed(double value, int decimals);

// The standard form: the name line (already in its output encoding), then one
// "x y" row per point with ten decimals each, every line ended by a line feed.
std::string format_standard_dat(std::string_view name_line, const Contour& points);

// A DAT file that passed the content check, parsed, with the result of the numeric-name test.
struct CheckedAirfoilDat {
  AirfoilDat dat;
  bool numeric_name = false;  // the name line holds numbers only: the file's stem replaces it
};

// Checks and parses the content of the file shown as `display_path`. Throws ValueError
// "Airfoil file contains invalid content: <display_path>" when the content check fails, and
// the errors of the parser.
CheckedAirfoilDat read_checked_airfoil_dat(std::string_view content, std::string_view display_path);

// The note of a file left as it was: "already has <target_text> points".
std::string unchanged_dat_note(std::string_view target_text);

// The note of a rewritten file: "fixed numeric header" when it already had the target count
// (`same_count`), else "resampled from <original_count> to <target_text> points".
std::string rewritten_dat_note(bool same_count, size_t original_count,
                               std::string_view target_text);

}  // namespace kelvane::airfoil
