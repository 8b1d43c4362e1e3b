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

// What bringing one file to the standard form of `target_points` points requires.
struct DatRewritePlan {
  bool rewrite = false;          // false: the file already has the points and a usable name
  bool name_from_stem = false;   // the name line was numeric: the file's stem is the name
  std::string header;            // the parsed name
  Contour points;                // the standardised contour, when `rewrite`
  std::string note;              // "already has ...", "fixed numeric header", "resampled ..."
};

// Decides, for the content of the file shown as `display_path`, whether and how it is
// rewritten. Throws ValueError "Airfoil file contains invalid content: <display_path>" when
// the content check fails, and the errors of the parser and of the standardisation.
DatRewritePlan plan_airfoil_dat_rewrite(std::string_view content, std::string_view display_path,
                                        long long target_points);

}  // namespace kelvane::airfoil
